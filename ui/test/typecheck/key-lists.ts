// Compiled with the page: a key list must name exactly its interface's keys.
import { keysOf } from "../../src/types";

interface Pair {
  left: string;
  right: number;
}

export const both = keysOf<Pair>()(["left", "right"]);
// @ts-expect-error: "right" is missing
export const missing = keysOf<Pair>()(["left"]);
// @ts-expect-error: "middle" is no key of Pair
export const extra = keysOf<Pair>()(["left", "right", "middle"]);

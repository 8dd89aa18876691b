// How a text box counts what it holds and cuts what does not fit: the way
// the desktop counts (UTF-8 bytes), never inside a character.
import { describe, expect, it } from "vitest";
import { counterText, fitText, measure, shortenedText, TEXT_LIMITS } from "../src/logic/text-limits";

describe("text limits", () => {
  it("takes the desktop's byte limits from its headers", () => {
    expect(TEXT_LIMITS).toMatchObject({ recordTitle: 160, recordNotes: 20_000, interviewNotes: 10_000 });
  });

  it.each([
    ["ascii", "abcdef", 4, "bytes", "abcd", 2],
    ["two-byte letters", "éééé", 5, "bytes", "éé", 2],
    ["a three-byte dash at the edge", "a–b", 3, "bytes", "a", 2],
    ["an emoji is one character of four bytes", "x😀y", 4, "bytes", "x", 2],
    ["an emoji never split in units", "x😀y", 2, "characters", "x", 2],
    ["fits whole", "é–", 5, "bytes", "é–", 0],
    ["no room", "abc", 0, "bytes", "", 3],
    ["less than no room", "abc", -4, "bytes", "", 3],
  ] as const)("%s", (_what, text, room, unit, kept, dropped) => {
    expect(fitText(text, room, unit)).toEqual({ kept, dropped });
    expect(measure(kept, unit)).toBeLessThanOrEqual(Math.max(0, room));
  });

  it("counts near the limit only, and says a shortening with its size", () => {
    const limit = { max: 20_000, unit: "bytes" } as const;
    expect(counterText(17_999, limit)).toBeNull();
    expect(counterText(18_000, limit)).toBe("18,000 / 20,000 bytes");
    expect(counterText(20_000, limit)).toBe("20,000 / 20,000 bytes");
    expect(shortenedText(1, limit)).toBe("Pasted text was shortened by 1 character to fit the limit of 20,000 bytes.");
    expect(shortenedText(1_234, { max: 200, unit: "characters" })).toBe("Pasted text was shortened by 1,234 characters to fit the limit of 200 characters.");
  });
});

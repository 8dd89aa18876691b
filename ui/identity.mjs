// The desktop's bridge address for the page, read from the application's one
// identity file (src/common/identity.h), so the page and the desktop cannot
// disagree. The bundle and the unit tests receive it as the constant
// __TOVRIN_DESKTOP_BRIDGE__.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const identityHeader = join(dirname(fileURLToPath(import.meta.url)), "../src/common/identity.h");

function constant(source, name, pattern) {
  const found = new RegExp(`\\b${name} = (${pattern});`).exec(source);
  if (!found) throw new Error(`${identityHeader}: ${name} not found`);
  return found[1];
}

export function desktopBridge() {
  const source = readFileSync(identityHeader, "utf8");
  const host = JSON.parse(constant(source, "kLoopbackHost", '"[^"]+"'));
  const port = Number(constant(source, "kBridgePort", "[0-9]+"));
  return `http://${host}:${port}`;
}

/** esbuild's and vitest's `define` for the page. */
export function pageDefines() {
  return { __TOVRIN_DESKTOP_BRIDGE__: JSON.stringify(desktopBridge()) };
}

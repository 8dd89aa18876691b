// Links the page opens by itself in a browser pass the same rule as the
// desktop's open_external_url: at most 4096 bytes, https, with a host.
import { utf8Length } from "./text";

const EXTERNAL_URL_MAX_BYTES = 4096;

type ExternalUrlCheck = { ok: true; href: string } | { ok: false; message: string };

export function checkExternalUrl(text: string): ExternalUrlCheck {
  if (utf8Length(text) > EXTERNAL_URL_MAX_BYTES) return { ok: false, message: "role URL is too long" };
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return { ok: false, message: "role URL is invalid" };
  }
  if (url.protocol !== "https:" || url.host === "") {
    return { ok: false, message: "only authoritative HTTPS role URLs can be opened" };
  }
  return { ok: true, href: url.href };
}

// Duplicate keys of job applications. The desktop builds the very same keys
// (shared test vectors keep the two in step), so a key is built from the
// same normal forms: normalizeMatchText for names and ids, the URL normal
// form for links.
import { normalizeMatchText } from "./text";

/**
 * The URL normal form used for comparisons: lower-case scheme, "://", the
 * lower-case host, the port only when it is not the scheme's default, and
 * the path with every trailing "/" removed. Any scheme with a host counts;
 * text that does not parse, or has no host, gives the empty text.
 */
export function canonicalUrlKey(text: string): string {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return "";
  }
  if (url.host === "") return "";
  const scheme = url.protocol.slice(0, -1).toLowerCase();
  const host = asciiLower(url.hostname);
  const port = url.port === "" ? "" : `:${url.port}`;
  const path = url.pathname.replace(/\/+$/, "");
  return `${scheme}://${host}${port}${path}`;
}

/** Blank: nothing but Unicode white space (the White_Space property, as the desktop reads it). */
export function isBlank(text: string): boolean {
  return /^\p{White_Space}*$/u.test(text);
}

function asciiLower(text: string): string {
  return text.replace(/[A-Z]+/g, (run) => run.toLowerCase());
}

interface KeyParts {
  company: string | null | undefined;
  externalJobId: string | null | undefined;
  url: string | null | undefined;
  role: string | null | undefined;
}

/**
 * The application duplicate key: "{company}|job:{id}" when the job id is
 * not blank and both parts normalise to text, else "url:{canonical URL}",
 * else "{company}|role:{role}". A job id whose key cannot be formed (a
 * company named only in Japanese) falls through to the URL, as a blank one
 * does. A company|role key with an empty normalised part is no key.
 */
export function applicationDuplicateKey(parts: KeyParts): string {
  const company = normalizeMatchText(parts.company ?? "");
  const jobId = normalizeMatchText(parts.externalJobId ?? "");
  if (!isBlank(parts.externalJobId ?? "") && company !== "" && jobId !== "") return `${company}|job:${jobId}`;
  const url = canonicalUrlKey(parts.url ?? "");
  if (url !== "") return `url:${url}`;
  const role = normalizeMatchText(parts.role ?? "");
  return company !== "" && role !== "" ? `${company}|role:${role}` : "";
}

// Every request of the page has a time limit.

const FETCH_TIMEOUT_MS = 5000;

/** GET or POST a JSON document; a status other than success is a failure. */
export async function fetchJson(input: string, init: RequestInit = {}, timeoutMs = FETCH_TIMEOUT_MS): Promise<unknown> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(input, { ...init, signal: controller.signal });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    // The body is read under the same limit as the headers.
    return await response.json();
  } finally {
    clearTimeout(timer);
  }
}

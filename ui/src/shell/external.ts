// Opening links: through the desktop, or in a browser under the same rule
// as the desktop's open_external_url.
import { checkExternalUrl } from "../logic/external-url";
import { invoke } from "./context";

export async function openExternalUrl(url: string): Promise<void> {
  if (invoke) {
    await invoke("open_external_url", { url });
    return;
  }
  const checked = checkExternalUrl(url);
  if (!checked.ok) throw new Error(checked.message);
  window.open(checked.href, "_blank", "noopener,noreferrer");
}

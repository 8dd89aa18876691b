// The keyring check before the workspace loads. The desktop keeps the key
// that encrypts the workspace in the desktop session's keyring; when none
// answers, the boot layer says so at once, with what to do, instead of the
// first save failing with a D-Bus text. Loading waits for a retry.
import { errorText } from "../commands";
import { failBoot } from "./boot";
import { invoke } from "./context";
import { firstRead } from "./first-reads";
import { loadWorkspace } from "./workspace";

/** Loads the workspace once the keyring answers; never rejects. */
export async function openWorkspace(): Promise<void> {
  if (invoke) {
    try {
      await firstRead("check_secret_service");
    } catch (error) {
      failBoot(errorText(error));
      return;
    }
  }
  await loadWorkspace();
}

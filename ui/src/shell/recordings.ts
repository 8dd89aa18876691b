// This device's choice to delete a session's recordings when it stops: in
// local storage, off unless the user turned it on.
import { DELETE_ON_STOP_KEY } from "../logic/recordings";

export function deleteRecordingsOnStop(): boolean {
  try {
    return window.localStorage.getItem(DELETE_ON_STOP_KEY) === "true";
  } catch {
    return false; // unreadable storage: nothing is deleted
  }
}

export function setDeleteRecordingsOnStop(enabled: boolean): void {
  try {
    if (enabled) window.localStorage.setItem(DELETE_ON_STOP_KEY, "true");
    else window.localStorage.removeItem(DELETE_ON_STOP_KEY);
  } catch {
    // storage may be unwritable; the choice then stays off
  }
}

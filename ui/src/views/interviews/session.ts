// The live session as the page knows it. The session id and the bridge
// sequence live with the poll (shell/bridge.ts), which reads them.
import type { Interview } from "../../types";

export type SessionMode = "idle" | "starting" | "active" | "error";

export const session = {
  /** The bridge accepted the session (or a reload found it running) and it has not been stopped. */
  active: false,
  /** A start or stop is under way; a second one waits for it. */
  starting: false,
  /** A reload's running session is being taken back. */
  adopting: false,
  /** The interview whose room is open. */
  activeInterview: null as Interview | null,
  /** The interview the running session belongs to; another room may be open meanwhile. */
  sessionInterview: null as Interview | null,
  /** The last session's record was kept with its interview. */
  lastSaved: false,
  /** Private View, as the desktop last answered. */
  privateView: false,
};

/** Whether the open room allows assistance; a room without an interview does. */
export function assistanceAllowed(): boolean {
  return session.activeInterview === null || session.activeInterview.assistancePermitted === true;
}

// Typed events the shell sends and views listen to. A view subscribes when
// its module loads; the shell never needs to know which views listen.
import type { BridgeEvent, PlatformCapabilities, RuntimeStatus, SpeechModels } from "../types";

/** One kind of event with its listeners. */
export class Channel<T> {
  private readonly listeners: Array<(payload: T) => void> = [];

  listen(listener: (payload: T) => void): void {
    this.listeners.push(listener);
  }

  /**
   * Calls every listener. A listener that throws does not keep the others
   * from running, nor does it fail the sender: its error is rethrown on its
   * own turn, where the page reports it as uncaught.
   */
  send(payload: T): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(payload);
      } catch (error) {
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  }
}

/** After every successful read of the workspace. */
export const workspaceLoaded = new Channel<void>();

/** Each event of the bridge the live session should handle, in sequence order. */
export const bridgeEvent = new Channel<BridgeEvent>();

interface RuntimeStatusChange {
  status: RuntimeStatus;
  /** The line the shell showed under the chip, when there was one. */
  message: string | undefined;
}

/** Each runtime status the shell learns. */
export const runtimeStatus = new Channel<RuntimeStatusChange>();

/** After a poll whose answer held the bridge's newest event: the page has read all there is. */
export const bridgeCaughtUp = new Channel<void>();

/** After each poll of the bridge: whether it answered. */
export const bridgeOnline = new Channel<boolean>();

/** Once the surface is known: what this computer can do. */
export const surfaceDetected = new Channel<PlatformCapabilities>();

/** Each list of the speech models the desktop answered, as the Speech models card shows it. */
export const speechModelsShown = new Channel<SpeechModels>();

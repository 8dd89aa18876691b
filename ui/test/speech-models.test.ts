// What the device runtime's speech models card says of each model and of a download.
import { describe, expect, it } from "vitest";
import { downloadFraction, downloadProgressLine, formatSecondsLeft, speechModelLabel, speechModelState } from "../src/logic/speech-models";
import type { SpeechModelDownload, SpeechModelEntry } from "../src/types";

const running: SpeechModelDownload = {
  name: "base.en",
  state: "running",
  receivedBytes: 12_000_000,
  totalBytes: 148_000_000,
  bytesPerSecond: 3_200_000,
  secondsLeft: 42,
  stalled: false,
  message: "",
};

const entry: SpeechModelEntry = { name: "tiny.en", file: "ggml-tiny.en.bin", installed: false, sizeBytes: 0, inUse: false, partialBytes: 0, publishedHash: true };

describe("speech models card", () => {
  it("names each model and its quantised form", () => {
    expect(speechModelLabel("tiny.en")).toBe("Tiny English — fastest");
    expect(speechModelLabel("small.en-q8_0")).toBe("Small English — accurate · q8_0");
    expect(speechModelLabel("large")).toBe("large");
  });

  it("says what the folder holds of a model", () => {
    expect(speechModelState(entry)).toBe("Not installed");
    expect(speechModelState({ ...entry, partialBytes: 5_000_000 })).toBe("Not installed · 5 MB downloaded, Download resumes");
    expect(speechModelState({ ...entry, installed: true, sizeBytes: 77_700_000, inUse: true })).toBe("Installed · 78 MB · In use");
  });

  it("shows bytes, rate and time left, and what holds a download up", () => {
    const cases: Array<[SpeechModelDownload, string]> = [
      [running, "base.en: 12 MB of 148 MB · 3.2 MB/s · 42 s left"],
      [{ ...running, secondsLeft: 125 }, "base.en: 12 MB of 148 MB · 3.2 MB/s · 2:05 min left"],
      [{ ...running, totalBytes: null, secondsLeft: null }, "base.en: 12 MB · 3.2 MB/s"],
      [{ ...running, stalled: true, bytesPerSecond: 0, secondsLeft: null }, "base.en: 12 MB of 148 MB · Stalled: the server sends nothing"],
      [{ ...running, state: "checking" }, "Checking base.en…"],
      [{ ...running, state: "cancelled" }, "Download of base.en cancelled; Download resumes it"],
      [{ ...running, state: "failed", message: "Speech model base.en was not installed: why" }, "Speech model base.en was not installed: why"],
    ];
    for (const [download, line] of cases) expect(downloadProgressLine(download)).toBe(line);
    expect(formatSecondsLeft(59.6)).toBe("60 s");
    expect(downloadFraction(running)).toBeCloseTo(12 / 148);
    expect(downloadFraction({ ...running, totalBytes: null })).toBeNull();
  });
});

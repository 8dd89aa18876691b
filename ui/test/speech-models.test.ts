// What the device runtime's speech models card says of each model and of a download.
import { describe, expect, it } from "vitest";
import { downloadFraction, downloadProgressLine, formatSecondsLeft, modelDownloadOffer, speechModelLabel, speechModelState, transcriptionChoices } from "../src/logic/speech-models";
import type { SpeechModelDownload, SpeechModelEntry, SpeechModels } from "../src/types";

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

describe("the transcription model select", () => {
  // The card's list: three models and their two quantised forms each.
  const NAMES = ["tiny.en", "base.en", "small.en"].flatMap((name) => [name, `${name}-q5_1`, `${name}-q8_0`]);
  const card = (installed: string[]) => ({
    folder: "/models",
    source: "https://example.invalid/",
    models: NAMES.map((name) => ({ ...entry, name, file: `ggml-${name}.bin`, installed: installed.includes(name) })),
    download: null,
  });

  it("offers every model of the card, marked installed or not", () => {
    const { options } = transcriptionChoices(card(["base.en-q5_1"]), "tiny.en");
    expect(options.map((option) => option.value)).toEqual(NAMES);
    expect(options.find((option) => option.value === "base.en-q5_1")).toEqual({ value: "base.en-q5_1", label: "Base English · q5_1 · installed", installed: true });
    expect(options.find((option) => option.value === "tiny.en")).toEqual({ value: "tiny.en", label: "Tiny English — fastest · not installed", installed: false });
  });

  it.each([
    ["keeps an installed choice", ["tiny.en", "small.en-q8_0"], "small.en-q8_0", "small.en-q8_0"],
    ["leaves a missing choice for the first installed model", ["small.en-q8_0", "base.en"], "tiny.en", "base.en"],
    ["keeps the choice when nothing is installed", [], "base.en", "base.en"],
    ["takes the first model for an unknown choice when nothing is installed", [], "medium", "tiny.en"],
  ])("%s", (_, installed, current, chosen) => {
    expect(transcriptionChoices(card(installed), current).chosen).toBe(chosen);
  });
});

describe("the live room's offer of a smaller model to download", () => {
  const listed = (installed: string[], download: SpeechModelDownload | null): SpeechModels => ({
    folder: "/models",
    source: "https://example.invalid/",
    models: ["tiny.en-q5_1", "base.en-q5_1"].map((name) => ({ ...entry, name, file: `ggml-${name}.bin`, installed: installed.includes(name) })),
    download,
  });
  const fetching = { ...running, name: "base.en-q5_1", totalBytes: 59_700_000, secondsLeft: 15 };
  const offer = { button: "Download base.en-q5_1", action: "download", disabled: false, line: "", failed: false, fraction: null, running: false };

  it.each([
    ["before the list is read", null, offer],
    ["not installed, nothing downloading", listed([], null), offer],
    ["installed meanwhile: switch", listed(["base.en-q5_1"], null), { ...offer, button: "Switch to base.en-q5_1", action: "switch" }],
    ["downloading: its progress and no button", listed([], fetching), { ...offer, button: null, line: "base.en-q5_1: 12 MB of 60 MB · 3.2 MB/s · 15 s left", fraction: 12 / 59.7, running: true }],
    ["checking: no button", listed([], { ...fetching, state: "checking" }), { ...offer, button: null, line: "Checking base.en-q5_1…", running: true, fraction: 12 / 59.7 }],
    [
      "installed by the download: says so and switches",
      listed(["base.en-q5_1"], { ...fetching, state: "done" }),
      { ...offer, button: "Switch to base.en-q5_1", action: "switch", line: "base.en-q5_1 is installed" },
    ],
    [
      "failed: why, and Download again",
      listed([], { ...fetching, state: "failed", message: "Speech model base.en-q5_1 was not installed: the server answered 404" }),
      { ...offer, line: "Speech model base.en-q5_1 was not installed: the server answered 404", failed: true },
    ],
    ["cancelled in the card: Download resumes it", listed([], { ...fetching, state: "cancelled" }), { ...offer, line: "Download of base.en-q5_1 cancelled; Download resumes it" }],
    ["another model downloading: waits for it", listed([], { ...running, name: "tiny.en-q5_1" }), { ...offer, disabled: true, line: "tiny.en-q5_1: 12 MB of 148 MB · 3.2 MB/s · 42 s left" }],
    ["another model's download ended: not this one's outcome", listed([], { ...running, name: "tiny.en-q5_1", state: "failed", message: "no" }), offer],
  ])("%s", (_, models, expected) => {
    const shown = modelDownloadOffer("base.en-q5_1", models);
    expect({ ...shown, fraction: shown.fraction === null ? null : Number(shown.fraction.toFixed(6)) }).toEqual({
      ...expected,
      fraction: expected.fraction === null ? null : Number(expected.fraction.toFixed(6)),
    });
  });
});

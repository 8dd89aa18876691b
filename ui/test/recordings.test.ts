// What Settings shows of the sessions' recordings and what it asks first.
import { describe, expect, it } from "vitest";
import { deleteRecordingsQuestion, formatBytes, readRecordingsSummary, recordingsSizeLine } from "../src/logic/recordings";

describe("recordings", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1 KB"],
    [980_000, "980 KB"],
    [999_499, "999 KB"],
    [999_999, "1 MB"],
    [999_960_000, "1 GB"],
    [1_250_000, "1.3 MB"],
    [9_960_000, "10 MB"],
    [1_300_000_000, "1.3 GB"],
    [240_000_000, "240 MB"],
    [5e15, "5000 TB"],
    [-5, "0 B"],
  ])("%d bytes read %j", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it("reads the desktop's summary and refuses any other shape", () => {
    const summary = { folder: "/data/segments", bytes: 1_300_000_000, sessions: 1 };
    expect(readRecordingsSummary(summary)).toEqual(summary);
    expect(recordingsSizeLine(summary)).toBe("1.3 GB in 1 session");
    expect(recordingsSizeLine({ ...summary, bytes: 0, sessions: 0 })).toBe("0 B in 0 sessions");
    for (const bad of [null, "x", {}, { ...summary, bytes: "1" }, { folder: 1, bytes: 0, sessions: 0 }]) expect(readRecordingsSummary(bad)).toBeNull();
  });

  it("asks about exactly what goes", () => {
    expect(deleteRecordingsQuestion(0)).toBe("Delete every session's recordings? The audio files cannot be recovered; transcripts already saved stay.");
    expect(deleteRecordingsQuestion(7)).toContain("older than 7 days");
  });
});

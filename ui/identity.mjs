// The values the page shares with the desktop and its programs, read from
// their one home in the C++ headers so the page and the programs cannot
// disagree: the loopback addresses from the application's identity file
// (src/common/identity.h) and the limits both sides hold a run to. The bundle
// and the unit tests receive them as the constants of `pageDefines`.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const sourceRoot = join(dirname(fileURLToPath(import.meta.url)), "..");
export const identityHeader = join(sourceRoot, "src/common/identity.h");
/** The C++ headers the page reads a constant from: a change to any of them rebuilds the page. */
export const sharedHeaders = [
  identityHeader,
  join(sourceRoot, "src/applications/limits.h"),
  join(sourceRoot, "src/records/documents.h"),
  join(sourceRoot, "sidecars/tovrin/state.h"),
  join(sourceRoot, "src/records/limits.h"),
  join(sourceRoot, "src/repository/limits.h"),
];

function constant(header, name, pattern) {
  const found = new RegExp(`\\b${name} = (${pattern});`).exec(readFileSync(header, "utf8"));
  if (!found) throw new Error(`${header}: ${name} not found`);
  return found[1];
}

function number(header, name) {
  return Number(constant(header, name, "[0-9]+"));
}

function loopbackAddress(portName) {
  const host = JSON.parse(constant(identityHeader, "kLoopbackHost", '"[^"]+"'));
  return `http://${host}:${number(identityHeader, portName)}`;
}

export function desktopBridge() {
  return loopbackAddress("kBridgePort");
}

/** The managed browser's debugging address, as the desktop starts the browser. */
export function managedBrowser() {
  return loopbackAddress("kManagedBrowserPort");
}

/** esbuild's and vitest's `define` for the page. */
export function pageDefines() {
  const [, limits, documents, state, recordLimits, repositoryLimits] = sharedHeaders;
  return {
    __TOVRIN_DESKTOP_BRIDGE__: JSON.stringify(desktopBridge()),
    __TOVRIN_MANAGED_BROWSER__: JSON.stringify(managedBrowser()),
    __TOVRIN_EVENT_BATCH_LIMIT__: String(number(state, "kDefaultBatchLimit")),
    __TOVRIN_HANDOFF_TAB_LIMIT__: String(number(limits, "kMaxHandoffTabs")),
    __TOVRIN_SYNC_LOOKBACK_DAYS__: String(number(documents, "kMaxSyncLookbackDays")),
    // The UTF-8 byte limits the desktop holds record and interview texts to.
    __TOVRIN_TEXT_LIMITS__: JSON.stringify({
      recordTitle: number(recordLimits, "kMaxTitleBytes"),
      recordSubtitle: number(recordLimits, "kMaxSubtitleBytes"),
      recordReference: number(recordLimits, "kMaxReferenceBytes"),
      recordNotes: number(recordLimits, "kMaxNotesBytes"),
      interviewTitle: number(repositoryLimits, "kMaxInterviewTitleBytes"),
      interviewCompany: number(repositoryLimits, "kMaxInterviewCompanyBytes"),
      interviewRole: number(repositoryLimits, "kMaxInterviewRoleBytes"),
      interviewNotes: number(repositoryLimits, "kMaxInterviewNotesBytes"),
      interviewTimezone: number(repositoryLimits, "kMaxInterviewTimezoneBytes"),
    }),
  };
}

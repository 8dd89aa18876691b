// The answers of the browser-control program, which the desktop passes to
// the page as the program wrote them. Each type lists its keys in the order
// written; a member marked optional is left out by the modes that do not
// give it, never sent as null. A test holds the key lists to the program's
// own field tables.
import type { ApplicationReceipt } from "./application-types";
import { keysOf } from "./types";

/** The tab kept for a person, as it was when it was marked. */
export interface HandoffState {
  targetId: string;
  tabUrl: string;
  state: string;
}

export const HANDOFF_STATE_KEYS = keysOf<HandoffState>()(["targetId", "tabUrl", "state"]);

/** One planned form control. */
export interface FieldPlan {
  name: string;
  selector: string;
  value: string;
  required: boolean;
  kind: string;
}

export const FIELD_PLAN_KEYS = keysOf<FieldPlan>()(["name", "selector", "value", "required", "kind"]);

/**
 * An inspection: the plan's members, then what the run saw. The LinkedIn
 * branch adds the members it alone gives; `handoff` when the form needs a
 * person; `handoffCapacityReached` only when the tab limit refused the run.
 */
export interface InspectionAnswer {
  targetId: string;
  provider: string;
  authoritativeUrl: string;
  fields: FieldPlan[];
  unknownRequiredFields: string[];
  humanReasons: string[];
  ready: boolean;
  externalJobId?: string;
  applicationMode?: string;
  applyUrl?: string;
  inspectedFields: number;
  loadedUrl: string;
  formUrl: string;
  executionUrl?: string;
  executionProvider?: string;
  finalActionVisible?: boolean;
  continuationAction?: string;
  receiptRule?: string;
  /** LinkedIn: what inspection could not look at (the dialog's later steps). */
  stepsNotInspected?: string[];
  handoff?: HandoffState;
  handoffCapacityReached?: boolean;
}

export const INSPECTION_ANSWER_KEYS = keysOf<InspectionAnswer>()([
  "targetId",
  "provider",
  "authoritativeUrl",
  "fields",
  "unknownRequiredFields",
  "humanReasons",
  "ready",
  "externalJobId",
  "applicationMode",
  "applyUrl",
  "inspectedFields",
  "loadedUrl",
  "formUrl",
  "executionUrl",
  "executionProvider",
  "finalActionVisible",
  "continuationAction",
  "receiptRule",
  "stepsNotInspected",
  "handoff",
  "handoffCapacityReached",
]);

/** An execution or resume: the result's members, then what the run saw (each mode gives its own). */
export interface ExecutionAnswer {
  state: string;
  receipt: ApplicationReceipt | null;
  humanReasons: string[];
  handoffCapacityReached?: boolean;
  handoffMissing?: boolean;
  inspectedFields?: number;
  mappedFields?: string[];
  unknownRequiredFields?: string[];
  /** What the run actually filled; `mappedFields` is what it planned. */
  filledFields?: string[];
  loadedUrl?: string;
  formUrl?: string;
  handoff?: HandoffState;
  applicationCodeRetrieved?: boolean;
  applicationCodeProvided?: boolean;
}

export const EXECUTION_ANSWER_KEYS = keysOf<ExecutionAnswer>()([
  "state",
  "receipt",
  "humanReasons",
  "handoffCapacityReached",
  "handoffMissing",
  "inspectedFields",
  "mappedFields",
  "unknownRequiredFields",
  "filledFields",
  "loadedUrl",
  "formUrl",
  "handoff",
  "applicationCodeRetrieved",
  "applicationCodeProvided",
]);

export interface HandoffFocusAnswer {
  found: boolean;
  targetId: string;
  /** Empty when not found. */
  tabUrl: string;
}

export const HANDOFF_FOCUS_ANSWER_KEYS = keysOf<HandoffFocusAnswer>()(["found", "targetId", "tabUrl"]);

export interface HandoffListEntry {
  targetId: string;
  tabUrl: string;
}

export const HANDOFF_LIST_ENTRY_KEYS = keysOf<HandoffListEntry>()(["targetId", "tabUrl"]);

export interface HandoffListAnswer {
  count: number;
  tabs: HandoffListEntry[];
}

export const HANDOFF_LIST_ANSWER_KEYS = keysOf<HandoffListAnswer>()(["count", "tabs"]);

export interface HandoffCloseAnswer {
  closed: number;
  /** The tabs closed, in tab order. */
  targetIds: string[];
}

export const HANDOFF_CLOSE_ANSWER_KEYS = keysOf<HandoffCloseAnswer>()(["closed", "targetIds"]);

export interface DiscoveredJob {
  provider: string;
  company: string;
  role: string;
  externalJobId: string;
  authoritativeUrl: string;
  location: string;
  description: string;
  updatedAt: string;
  source: string;
  canonicalKey: string;
}

export const DISCOVERED_JOB_KEYS = keysOf<DiscoveredJob>()(["provider", "company", "role", "externalJobId", "authoritativeUrl", "location", "description", "updatedAt", "source", "canonicalKey"]);

export interface DiscoveryAnswer {
  provider: string;
  jobs: DiscoveredJob[];
}

export const DISCOVERY_ANSWER_KEYS = keysOf<DiscoveryAnswer>()(["provider", "jobs"]);

// Products, their sidebar views and the settings of each record module.
import type { RecordKind } from "../types";

export type ProductKey = "career" | "apply" | "assess" | "interview" | "view";

/**
 * Every view the page can show, by the one key that names it in the sidebar,
 * in the markup's data-view and data-open-view attributes, in the registry
 * and in the settings of a record module.
 */
const VIEW_KEYS = [
  "career",
  "global-search",
  "favourites",
  "reports",
  "goals",
  "activity",
  "apply",
  "candidate-profile",
  "documents",
  "campaigns",
  "connectors",
  "automations",
  "application-receipts",
  "assess",
  "overview",
  "schedule",
  "live",
  "runtime",
  "private",
  "view",
  "settings",
] as const;

export type ViewKey = (typeof VIEW_KEYS)[number];

const VIEW_KEY_SET: ReadonlySet<string> = new Set(VIEW_KEYS);

/** True for a text (from the markup, say) that names a view. */
export function isViewKey(text: string): text is ViewKey {
  return VIEW_KEY_SET.has(text);
}

interface NavItem {
  view: ViewKey;
  icon: string;
  label: string;
}

export interface Product {
  key: ProductKey;
  label: string;
  defaultView: ViewKey;
  items: readonly NavItem[];
}

export const PRODUCTS: readonly Product[] = [
  {
    key: "career",
    label: "Career",
    defaultView: "career",
    items: [
      { view: "career", icon: "⌂", label: "Overview" },
      { view: "global-search", icon: "⌕", label: "Search" },
      { view: "favourites", icon: "★", label: "Favourites" },
      { view: "reports", icon: "▥", label: "Reports" },
      { view: "goals", icon: "◇", label: "Goals" },
      { view: "activity", icon: "≡", label: "Activity" },
    ],
  },
  {
    key: "apply",
    label: "Applications",
    defaultView: "apply",
    items: [
      { view: "apply", icon: "▦", label: "Pipeline" },
      { view: "candidate-profile", icon: "◎", label: "Candidate profile" },
      { view: "documents", icon: "▤", label: "CV & documents" },
      { view: "campaigns", icon: "◫", label: "Research batches" },
      { view: "connectors", icon: "↗", label: "Sources & connectors" },
      { view: "automations", icon: "⟳", label: "Automations" },
      { view: "application-receipts", icon: "≡", label: "Verified receipts" },
    ],
  },
  {
    key: "assess",
    label: "Readiness",
    defaultView: "assess",
    items: [
      { view: "assess", icon: "✓", label: "Assessments" },
      { view: "documents", icon: "▤", label: "Preparation files" },
      { view: "connectors", icon: "↗", label: "Connectors" },
      { view: "automations", icon: "⟳", label: "Reminders" },
    ],
  },
  {
    key: "interview",
    label: "Interviews",
    defaultView: "overview",
    items: [
      { view: "overview", icon: "⌂", label: "Overview" },
      { view: "schedule", icon: "□", label: "Schedule" },
      { view: "live", icon: "◉", label: "Live room" },
      { view: "connectors", icon: "↗", label: "AI & data connections" },
      { view: "runtime", icon: "●", label: "Device runtime" },
      { view: "private", icon: "◈", label: "Private View" },
    ],
  },
  {
    key: "view",
    label: "Zuze Ruv",
    defaultView: "view",
    items: [
      { view: "view", icon: "↟", label: "Next actions" },
      { view: "goals", icon: "◇", label: "Goals & plans" },
      { view: "automations", icon: "⟳", label: "Automations" },
      { view: "activity", icon: "≡", label: "Activity" },
    ],
  },
];

/** The product of that key; an unknown key is career. */
export function productOf(key: string): Product {
  return PRODUCTS.find((product) => product.key === key) ?? (PRODUCTS[0] as Product);
}

/** Views drawn by panels of their own instead of the module area. */
export function isNativeView(view: ViewKey, product: ProductKey): boolean {
  if (view === "runtime" || view === "private") return true;
  return product === "interview" && (view === "overview" || view === "schedule" || view === "live");
}

/**
 * The product tab marked while a view is shown: none for the settings, which
 * belong to no product and are reached from the profile menu, so that no
 * product looks current while they are open.
 */
export function markedProduct(view: ViewKey, product: ProductKey): ProductKey | null {
  return view === "settings" ? null : product;
}

/** Views that need a computer that can run local automation. */
export const LOCAL_ONLY_VIEWS: ReadonlySet<string> = new Set<ViewKey>(["runtime", "private"]);

/**
 * The product in which a fixed control outside the sidebar opens its view.
 * Settings belong to no product, so they open over the current one rather
 * than switching the tabs to a product none of whose items is shown.
 */
export function productForControlView(view: ViewKey, current: ProductKey): ProductKey {
  if (view === "settings") return current;
  return ["overview", "schedule", "live", "runtime", "private"].includes(view) ? "interview" : "view";
}

export interface ModuleSettings {
  /** The view that lists records of the kind. */
  view: ViewKey;
  kind: RecordKind;
  eyebrow: string;
  title: string;
  description: string;
  action: string | null;
  titleLabel: string;
  subtitleLabel: string;
  referenceLabel: string;
  statuses: readonly string[];
}

export const MODULES: readonly ModuleSettings[] = [
  {
    view: "apply",
    kind: "application",
    eyebrow: "APPLICATIONS",
    title: "Applications",
    description: "Save roles, decide what is ready, track every submission and never lose a follow-up.",
    action: "Add application",
    titleLabel: "Company",
    subtitleLabel: "Role",
    referenceLabel: "Job link",
    statuses: ["saved", "researching", "ready", "submitted", "interviewing", "offer", "rejected", "withdrawn"],
  },
  {
    view: "assess",
    kind: "assessment",
    eyebrow: "ASSESSMENTS",
    title: "Assessments",
    description: "Keep deadlines, preparation notes and assistance rules clear before every test.",
    action: "Add assessment",
    titleLabel: "Company / assessment",
    subtitleLabel: "Role and format",
    referenceLabel: "Assessment link",
    statuses: ["scheduled", "preparing", "ready", "completed", "expired"],
  },
  {
    view: "documents",
    kind: "document",
    eyebrow: "DOCUMENTS",
    title: "Documents",
    description: "One simple index for CVs, resumes, evidence and role-specific exports stored on this device.",
    action: "Add document",
    titleLabel: "Document name",
    subtitleLabel: "Type / version",
    referenceLabel: "Local path or link",
    statuses: ["draft", "current", "superseded", "archived"],
  },
  {
    view: "connectors",
    kind: "connector",
    eyebrow: "CONNECTORS",
    title: "Connectors",
    description: "Track approved accounts and model providers. Only the primary email and two verified aliases are allowed.",
    action: "Add connector",
    titleLabel: "Connector",
    subtitleLabel: "Verified account",
    referenceLabel: "Endpoint / account reference",
    statuses: ["disconnected", "configured", "connected", "error"],
  },
  {
    view: "automations",
    kind: "automation",
    eyebrow: "AUTOMATIONS",
    title: "Automations",
    description: "A fixed set of bounded career workflows with clear connectors, schedules and approval boundaries.",
    action: null,
    titleLabel: "Automation name",
    subtitleLabel: "What it does",
    referenceLabel: "Queue / schedule reference",
    statuses: ["paused", "active", "running", "error"],
  },
  {
    view: "goals",
    kind: "goal",
    eyebrow: "GOALS",
    title: "Goals & plans",
    description: "Turn career targets into small, dated actions and let Zevudarivu surface what comes next.",
    action: "Add goal",
    titleLabel: "Goal",
    subtitleLabel: "Success measure",
    referenceLabel: "Related role / plan",
    statuses: ["planned", "active", "blocked", "completed"],
  },
  {
    view: "campaigns",
    kind: "application_batch",
    eyebrow: "CAMPAIGNS",
    title: "Research batches",
    description: "Research first, deduplicate the complete batch, then prepare and execute only reviewed targets.",
    action: "Create batch",
    titleLabel: "Batch name",
    subtitleLabel: "Allocation",
    referenceLabel: "Research brief",
    statuses: ["draft", "researching", "review", "prepared", "executing", "completed", "paused"],
  },
  {
    view: "application-receipts",
    kind: "application_receipt",
    eyebrow: "RECEIPTS",
    title: "Verified receipts",
    description: "Only authoritative ATS or employer success states count as completed applications.",
    action: "Add receipt",
    titleLabel: "Company",
    subtitleLabel: "Role",
    referenceLabel: "Authoritative proof",
    statuses: ["receipt_verified"],
  },
];

/** The module settings whose records a view lists; null for a view of another sort. */
export function moduleOfView(view: ViewKey): ModuleSettings | null {
  return MODULES.find((module) => module.view === view) ?? null;
}

const GOALS = moduleOfView("goals") as ModuleSettings;

/** The module settings of a record kind; any other kind gets the goals entry. */
export function configForKind(kind: string): ModuleSettings {
  return MODULES.find((module) => module.kind === kind) ?? GOALS;
}

/** Where a chosen search result opens: [view, product]. */
export function searchDestination(kind: string): [ViewKey, ProductKey] {
  switch (kind) {
    case "interview":
      return ["schedule", "interview"];
    case "application":
      return ["apply", "apply"];
    case "assessment":
      return ["assess", "assess"];
    case "document":
      return ["documents", "career"];
    case "goal":
      return ["goals", "view"];
    case "automation":
      return ["automations", "career"];
    case "connector":
      return ["connectors", "career"];
    case "application_receipt":
      return ["application-receipts", "apply"];
    case "application_batch":
    case "application_target":
      return ["campaigns", "apply"];
    default:
      return ["career", "career"];
  }
}

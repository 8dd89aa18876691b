// The session shared by the end-to-end suites of the application views:
// the shipped page with its flows handed to the window (the flows have no
// view of their own in every suite), the dispatch harness per test, seeding
// helpers over the real repository, and waits on the page.
import type { Page } from "playwright-core";
import { buildProfileMetadata, profileFormValues, profileRecordInput } from "../../src/logic/profile";
import { desktopSuite } from "../desktop-suite";
import type { FakeCall } from "../fake-desktop";
import { PageServer, shownToasts, waitForShownToast, waitForWorkspace, type HarnessProcess } from "../support";

export { HARNESS } from "../desktop-suite";

export type Stored = { id: string; kind: string; title: string; subtitle: string; status: string; reference: string; tags: string[]; notes: string; metadata: Record<string, unknown> };

const server = new PageServer();
export let page: Page;
export let harness: HarnessProcess;

/** Registers the suite's hooks: one browser and page server per file, a fresh harness per test. */
export function setupApplySession(): void {
  desktopSuite(server, (test) => ({ page, harness } = test), { flows: true });
}

export function profileMetadata(overrides: Record<string, string> = {}): Record<string, unknown> {
  const values = {
    ...profileFormValues(null, null),
    fullName: "Ada Lovelace",
    primaryEmail: "ada@example.com",
    phone: "+44 20 1234",
    roleTargets: "Platform engineer\nBackend engineer",
    resumePath: "/home/ada/Ada_CV.pdf",
    ...overrides,
  };
  const built = buildProfileMetadata(values, [], new Date());
  if ("error" in built) throw new Error(built.error);
  return built.metadata;
}

export async function save(input: Record<string, unknown>): Promise<Stored> {
  return (await harness.invoke("save_record", { input })) as Stored;
}

export async function seedProfile(overrides: Record<string, string> = {}, extra: Record<string, unknown> = {}): Promise<Stored> {
  const input = profileRecordInput(null, profileMetadata(overrides));
  return save({ ...input, metadata: { ...(input.metadata as object), ...extra } });
}

export async function seedBrowser(): Promise<void> {
  await save({
    id: null,
    kind: "connector",
    title: "Managed browser",
    subtitle: "",
    status: "connected",
    dueAt: null,
    reference: "http://127.0.0.1:9222",
    tags: [],
    notes: "",
    metadata: { connectorType: "browser" },
    enabled: true,
  });
}

export async function seedTarget(fields: { title?: string; subtitle?: string; status?: string; reference?: string; metadata?: Record<string, unknown> } = {}): Promise<Stored> {
  return save({
    id: null,
    kind: "application_target",
    title: fields.title ?? "Acme",
    subtitle: fields.subtitle ?? "Platform Engineer",
    status: fields.status ?? "prepared",
    dueAt: null,
    reference: fields.reference ?? "https://jobs.acme.example/platform-1",
    tags: ["research"],
    notes: "",
    metadata: { qualificationPolicyVersion: 5, ...(fields.metadata ?? {}) },
    enabled: true,
  });
}

export async function records(kind: string): Promise<Stored[]> {
  return (await harness.invoke("list_records", { kind })) as Stored[];
}

export async function stored(id: string): Promise<Stored> {
  const found = (await records("application_target")).find((record) => record.id === id);
  if (!found) throw new Error(`target ${id} is not stored`);
  return found;
}

export async function calls(): Promise<FakeCall[]> {
  return page.evaluate(() => (window as unknown as { __fake: { calls: FakeCall[] } }).__fake.calls);
}

export async function open(): Promise<void> {
  await page.goto(server.origin + "/");
  await waitForWorkspace(page);
}

export async function showView(view: string, product = "apply"): Promise<void> {
  await page.click(`.product-tab[data-product="${product}"]`);
  await page.click(`#sidebar-nav [data-view="${view}"]`);
}

/**
 * Runs one of the page's flows on a loaded target and waits for it to end.
 * With `accept`, answers the flow's confirmation and gives back its message:
 * the dialog closes on the answer, so a second wait for it could miss it.
 */
export async function flow(name: string, targetId: string | null, accept = true): Promise<string | null> {
  const running = page.evaluate(
    async ([flowName, id]) => {
      const flows = (window as unknown as { __flows: Record<string, unknown> & { workspace: { records: { application_target: Array<{ id: string }> } } } }).__flows;
      const target = id === null ? undefined : flows.workspace.records.application_target.find((record) => record.id === id);
      if (id !== null && !target) throw new Error(`target ${id} is not loaded`);
      await (flows[flowName] as (...args: unknown[]) => Promise<unknown>)(...(target ? [target] : []));
    },
    [name, targetId] as const,
  );
  let confirmed: string | null = null;
  if (accept) {
    const answer = async () => {
      await page.waitForSelector("#confirm-dialog[open]");
      confirmed = await page.textContent("#confirm-message");
      await page.click("#confirm-accept");
    };
    await Promise.race([running, answer()]);
  }
  await running;
  return confirmed;
}

/** Every toast shown since the page loaded, faded or not. */
export async function toasts(): Promise<string[]> {
  return (await shownToasts(page)).map((toast) => toast.text);
}

export async function waitForToast(text: string): Promise<void> {
  try {
    await waitForShownToast(page, text);
  } catch (error) {
    // Say where the operation stood too.
    throw new Error(`${(error as Error).message}; status: ${JSON.stringify(await page.textContent("#operation-status").catch(() => null))}`, { cause: error });
  }
}

export const RECEIPT = (targetId: string) => ({
  id: `receipt-${targetId}`,
  targetId,
  authority: "greenhouse",
  externalReceiptId: "GH-77",
  proofUrl: "https://boards.acme.example/jobs/1/confirmation",
  successText: "Thank you for applying",
  receivedAt: "2026-12-14T09:59:00Z",
});

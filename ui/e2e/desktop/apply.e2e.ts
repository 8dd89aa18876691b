// Desktop mode: the candidate profile, the documents studio and the
// application flows against the dispatch harness (the real dispatcher,
// repository, claim and commit; stand-ins answer the form inspection and
// execution until their bodies land).
import { describe, expect, it } from "vitest";
import { calls, flow, harness, HARNESS, open, page, RECEIPT, records, save, seedBrowser, seedProfile, seedTarget, setupApplySession, showView, stored, toasts, waitForToast } from "./apply-session";
import { shownToasts, waitForWorkspace } from "../support";

setupApplySession();

describe.skipIf(!HARNESS)("candidate profile", () => {
  async function fillRequired(): Promise<void> {
    await page.fill("#profile-fullName", "Grace Hopper");
    await page.fill("#profile-primaryEmail", "Grace@Example.com");
    await page.fill("#profile-phone", "+1 555 0100");
    await page.fill("#profile-roleTargets", "Staff engineer, Platform lead\nSRE");
  }

  it("saves a checked profile with its answer rows and shows it again after a reload", async () => {
    await open();
    await showView("candidate-profile");
    await fillRequired();
    await harness.pick({ name: "Grace_CV.pdf", content: "%PDF-1.4 cv" });
    await page.click(".file-field:has(#profile-resumePath) button");
    await page.waitForFunction(() => (document.getElementById("profile-resumePath") as HTMLInputElement).value.endsWith("Grace_CV.pdf"));
    await waitForToast("Grace_CV.pdf selected");
    await page.click("text=Add verified answer");
    const row = page.locator("[data-answer-row]").last();
    await row.locator('[name="questionKey"]').fill("Have you worked for Acme before?");
    await row.locator('[name="answer"]').fill("No");
    await row.locator('[name="scope"]').selectOption("company");
    await row.locator('[name="company"]').fill("Acme");
    await page.click("text=Save verified profile");
    await waitForToast("Verified candidate profile saved");

    const made = (await calls()).map((call) => call.name);
    expect(made.indexOf("validate_candidate_profile")).toBeLessThan(made.lastIndexOf("save_record"));
    const [profile] = await records("candidate_profile");
    expect(profile).toMatchObject({ title: "Grace Hopper", subtitle: "Staff engineer · Platform lead · SRE", status: "verified", tags: ["verified-profile"] });
    expect(profile?.metadata).toMatchObject({ primaryEmail: "grace@example.com", roleTargets: ["Staff engineer", "Platform lead", "SRE"], maxReviewedBatchSize: 10 });
    expect((profile?.metadata["verifiedApplicationAnswers"] as unknown[])[0]).toMatchObject({
      questionKey: "Have you worked for Acme before?",
      answer: "No",
      scope: "company",
      company: "Acme",
      verified: true,
    });

    await page.reload();
    await waitForWorkspace(page);
    await showView("candidate-profile");
    expect(await page.inputValue("#profile-fullName")).toBe("Grace Hopper");
    expect(await page.inputValue("#profile-roleTargets")).toBe("Staff engineer\nPlatform lead\nSRE");
    expect(await page.locator("[data-answer-row] [name='company']").inputValue()).toBe("Acme");
    expect(await page.textContent(".readiness-count")).toBe("1 verified");
  });

  it("writes nothing when the desktop refuses the profile, nor when the form has three aliases", async () => {
    await open();
    await showView("candidate-profile");
    await fillRequired();
    await page.evaluate(() => ((document.getElementById("profile-resumePath") as HTMLInputElement).value = "/x/cv.pdf"));
    await page.fill("#profile-emailAliases", "one@example.com, two@example.com\nthree@example.com");
    await page.click("text=Save verified profile");
    await page.waitForSelector(".profile-form .error-line:not([hidden])");
    expect(await page.textContent(".profile-form .error-line")).toBe("Use no more than two verified email aliases.");
    expect((await calls()).map((call) => call.name)).not.toContain("validate_candidate_profile");

    await page.fill("#profile-emailAliases", "not-an-address");
    await page.click("text=Save verified profile");
    await page.waitForFunction(() => document.querySelector(".profile-form .error-line")?.textContent === "At most two valid email aliases are supported");
    const made = (await calls()).map((call) => call.name);
    expect(made).toContain("validate_candidate_profile");
    expect(made).not.toContain("save_record");
    expect(await records("candidate_profile")).toEqual([]);
    expect(await page.isEnabled("text=Save verified profile")).toBe(true);
  });

  it("keeps unsaved edits across a reload that something else causes", async () => {
    await seedProfile({}, { documentLibraryMigratedAt: "2026-01-01T00:00:00Z" });
    await open();
    await showView("candidate-profile");
    await page.fill("#profile-currentEmployer", "Analytical Engines");
    await page.evaluate(() => (window as unknown as { __flows: { loadWorkspace(silent?: boolean): Promise<boolean> } }).__flows.loadWorkspace(true));
    expect(await page.inputValue("#profile-currentEmployer")).toBe("Analytical Engines");
    await page.click("text=Save verified profile");
    await waitForToast("Verified candidate profile saved");
    expect((await records("candidate_profile"))[0]?.metadata["currentEmployer"]).toBe("Analytical Engines");
  });

  it("is usable by keyboard alone, and Answer once focuses the new answer", async () => {
    await seedProfile();
    await seedTarget({ title: "Beta", status: "needs_human", metadata: { unknownRequiredFields: ["Security clearance level?"] } });
    await open();
    await showView("candidate-profile");
    expect(await page.textContent(".readiness .badge")).toBe("1 inputs needed");
    await page.click(".blocker button");
    const focused = await page.evaluate(() => {
      const element = document.activeElement as HTMLTextAreaElement;
      const row = element.closest("[data-answer-row]");
      return { name: element.name, question: (row?.querySelector('[name="questionKey"]') as HTMLTextAreaElement).value, company: (row?.querySelector('[name="company"]') as HTMLInputElement).value };
    });
    expect(focused).toEqual({ name: "answer", question: "Security clearance level?", company: "Beta" });
    await page.keyboard.type("None");

    // Tab walks every control of the form in order and reaches the save button.
    await page.focus("#profile-fullName");
    const seen = new Set<string>();
    for (let step = 0; step < 200; step += 1) {
      const where = await page.evaluate(() => {
        const element = document.activeElement as HTMLElement;
        return element.closest("#candidate-profile-form") ? (element.getAttribute("name") ?? element.textContent ?? "") : "";
      });
      if (where === "Save verified profile") break;
      seen.add(where);
      await page.keyboard.press("Tab");
    }
    for (const name of ["primaryEmail", "kubernetesProficiency", "roleTargets", "answer", "maxReviewedBatchSize", "specialApplicationInstructions"]) expect(seen).toContain(name);
    await page.keyboard.press("Enter");
    await waitForToast("Verified candidate profile saved");
    const [profile] = await records("candidate_profile");
    expect(profile?.metadata["verifiedApplicationAnswers"]).toEqual([expect.objectContaining({ questionKey: "Security clearance level?", answer: "None", scope: "company", company: "Beta" })]);
    // The library stamp of the first load survives the form's save.
    expect(profile?.metadata["documentLibraryMigratedAt"]).toEqual(expect.any(String));
  });

  it("shows hostile texts as text in fields, rows, blockers and toasts", async () => {
    const hostile = `<img src=x onerror="window.__pwned=1">`;
    await seedProfile({ currentEmployer: hostile });
    await seedTarget({ title: hostile, status: "needs_human", metadata: { unknownRequiredFields: [`<script>window.__pwned=2</script>`] } });
    await open();
    await showView("candidate-profile");
    expect(await page.inputValue("#profile-currentEmployer")).toBe(hostile);
    expect(await page.textContent(".blocker strong")).toBe("<script>window.__pwned=2</script>");
    await harness.pick({ name: "<b>cv<\/b>.pdf".replace("/", "_"), content: "x" });
    await page.click(".file-field:has(#profile-resumePath) button");
    await expect.poll(async () => (await shownToasts(page)).length).toBeGreaterThan(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.$$("#main img, #toasts b, #main script")).toHaveLength(0);
    expect((await shownToasts(page)).filter((toast) => toast.elements > 0)).toEqual([]);
  });
});

describe.skipIf(!HARNESS)("documents studio", () => {
  it("adds a picked file, scores it, makes it the default resume and archives it", async () => {
    await seedProfile({}, { documentLibraryMigratedAt: "2026-01-01T00:00:00Z" });
    await open();
    await showView("documents");
    await page.fill('#document-library-form [name="title"]', "Platform CV");
    await page.click("text=Save document version");
    expect(await page.textContent("#document-library-form .error-line")).toBe("Select the actual document from your device.");

    await harness.pick({ name: "platform_cv.pdf", content: "%PDF-1.4 platform" });
    await page.click("text=Select from device");
    await page.waitForFunction(() => document.querySelector(".picked-file")?.textContent === "platform_cv.pdf · 1 KB");
    await page.fill('#document-library-form [name="roles"]', "Platform, SRE");
    await page.fill('#document-library-form [name="summary"]', "s".repeat(80));
    await page.fill('#document-library-form [name="keywords"]', "go, k8s, terraform, aws, linux");
    await page.fill('#document-library-form [name="achievements"]', "a\nb\nc");
    await page.fill('#document-library-form [name="projects"]', "p\nq");
    await page.click("text=Save document version");
    await waitForToast("platform_cv.pdf added to the document library");
    await page.waitForSelector(".document-card");
    expect(await page.textContent(".document-card .score-badge")).toBe("100/100Application ready");
    expect(await page.getAttribute(".document-card .score-badge", "class")).toContain("strong");
    expect(await page.textContent(".document-count")).toBe("1 saved version");

    const [file] = (await records("document")).filter((record) => record.metadata["subtype"] === "file");
    expect(file?.reference).toMatch(/platform_cv\.pdf$/);
    await page.click("text=Use as default resume");
    await waitForToast("Platform CV is now the default resume");
    const [profile] = await records("candidate_profile");
    expect(profile?.reference).toBe(file?.reference);
    expect(profile?.metadata["resumePath"]).toBe(file?.reference);

    await page.click(".document-card >> text=Archive");
    await page.waitForSelector("#confirm-dialog[open]");
    expect(await page.textContent("#confirm-message")).toBe("Archive “Platform CV”?");
    await page.click("#confirm-accept");
    await page.waitForSelector("text=No saved document versions");
    expect((await records("document")).filter((record) => record.metadata["subtype"] === "file")).toEqual([]);
  });

  it("shows a refused rules save in its form", async () => {
    await seedProfile({}, { documentLibraryMigratedAt: "2026-01-01T00:00:00Z" });
    await open();
    await showView("documents");
    await page.click('.tab[data-tab="matching"]');
    await page.fill('[aria-label="Rule 1"]', "platform | Platform CV");
    await harness.failNext("save_record", 1, "database is locked");
    await page.click("text=Save matching rules");
    await page.waitForFunction(() => document.querySelector("#role-matching-form .error-line")?.textContent === "database is locked");
    await page.click("text=Save matching rules");
    await waitForToast("Document matching rules saved");
    const rules = (await records("document")).find((record) => record.metadata["subtype"] === "document_rules");
    expect(rules).toMatchObject({ subtitle: "1 role-specific rule", metadata: { rules: ["platform | Platform CV"], fallback: "profile_default" } });
  });

  it("brings an older profile's documents into the library once under overlapping loads", async () => {
    await seedProfile({ resumePath: "C:\\Users\\ada\\Ada_Lovelace_CV.pdf", coverLetterPath: "/home/ada/cover_letter.docx" });
    await open();
    await page.evaluate(async () => {
      const flows = (window as unknown as { __flows: { loadWorkspace(silent?: boolean): Promise<boolean> } }).__flows;
      await Promise.all([flows.loadWorkspace(true), flows.loadWorkspace(true), flows.loadWorkspace()]);
    });
    const documents = await records("document");
    expect(documents.map((document) => document.title).sort()).toEqual(["Ada Lovelace CV", "cover letter"]);
    const saves = (await calls()).filter((call) => call.name === "save_record").map((call) => (call.args["input"] as { kind: string }).kind);
    expect(saves).toEqual(["document", "document", "candidate_profile"]);
    await waitForToast("2 approved profile documents added to the library");
  });
});

describe.skipIf(!HARNESS)("hostile texts", () => {
  const hostile = `<img src=x onerror="window.__pwned=1">`;

  it("stay text in document cards, rule lines, status and toasts", async () => {
    await seedProfile({}, { documentLibraryMigratedAt: "2026-01-01T00:00:00Z" });
    await seedBrowser();
    await save({
      id: null,
      kind: "document",
      title: hostile,
      subtitle: "",
      status: "current",
      dueAt: null,
      reference: "/docs/x.pdf",
      tags: [],
      notes: "",
      metadata: { subtype: "file", documentType: hostile, purpose: hostile, targetRoles: [hostile] },
      enabled: true,
    });
    await save({
      id: null,
      kind: "document",
      title: "Application document matching rules",
      subtitle: "",
      status: "current",
      dueAt: null,
      reference: "",
      tags: [],
      notes: "",
      metadata: { subtype: "document_rules", rules: [`${hostile} | ${hostile}`] },
      enabled: true,
    });
    const target = await seedTarget({ title: hostile, subtitle: hostile, status: "qualified" });
    await harness.refuse("inspect_application_form", hostile, true);
    await open();
    await showView("documents");
    expect(await page.textContent(".document-card .document-title")).toBe(hostile);
    await page.click('.tab[data-tab="matching"]');
    expect(await page.inputValue('[aria-label="Rule 1"]')).toBe(`${hostile} | ${hostile}`);
    await flow("prepareNextApplicationBatch", null, false);
    await waitForToast("1-target inspection: 0 prepared, 0 verified-input stops, 1 queued to retry");
    expect((await stored(target.id)).metadata["inspectionError"]).toBe(hostile);
    await flow("prepareApplicationTarget", target.id, false);
    await waitForToast(`Form inspection failed: ${hostile}`);
    expect(await page.textContent("#operation-detail")).toBe(hostile);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.$$("#main img, #toasts img")).toHaveLength(0);
    expect((await shownToasts(page)).filter((toast) => toast.elements > 0)).toEqual([]);
  });
});

describe.skipIf(!HARNESS)("application flow", () => {
  async function ready(targetFields: Parameters<typeof seedTarget>[0] = {}): Promise<Stored> {
    await seedProfile({}, { documentLibraryMigratedAt: "2026-01-01T00:00:00Z" });
    await seedBrowser();
    return seedTarget(targetFields);
  }

  it("goes the single road to a verified receipt, then refuses the same requisition", async () => {
    const target = await ready();
    await harness.script("execute_application_form", {
      state: "receipt_verified",
      receipt: RECEIPT(target.id),
      humanReasons: [],
      inspectedFields: 7,
      mappedFields: ["email"],
      unknownRequiredFields: [],
      loadedUrl: target.reference,
      formUrl: "https://boards.acme.example/jobs/1",
    });
    await open();
    await flow("executeApplicationTarget", target.id);
    await waitForToast("Application submitted with an authoritative receipt");

    const after = await stored(target.id);
    expect(after.status).toBe("receipt_verified");
    expect(after.metadata).toMatchObject({ approvalMode: "single", receiptId: `receipt-${target.id}`, targetId: target.id });
    const [attempt] = await records("application_attempt");
    expect(attempt).toMatchObject({
      status: "receipt_verified",
      tags: ["hosted-ats", "receipt_verified"],
      metadata: { targetId: target.id, resultState: "receipt_verified", approvalId: after.metadata["approvalId"] },
    });
    const [receipt] = await records("application_receipt");
    expect(receipt).toMatchObject({ id: `receipt-${target.id}`, reference: RECEIPT(target.id).proofUrl });
    const [application] = await records("application");
    expect(application).toMatchObject({ id: `application-${target.id}`, status: "submitted", metadata: { attemptId: attempt?.id, syncSource: "tovrin_execution" } });
    const harnessCalls = await harness.calls();
    const execute = harnessCalls.find((call) => call.name === "execute_application_form");
    expect(execute?.args).toMatchObject({ approvedTargetId: target.id, cdpUrl: "http://127.0.0.1:9222", target: { id: target.id, state: "prepared", authoritativeUrl: target.reference } });
    expect(harnessCalls.map((call) => call.name).filter((name) => /claim|execute|commit/.test(name))).toEqual([
      "claim_application_submission",
      "execute_application_form",
      "commit_application_result",
    ]);

    // A second target for the same requisition never reaches the desktop's claim.
    const repeat = await seedTarget({ reference: "https://JOBS.acme.example/platform-1/?ref=board" });
    await page.evaluate(() => (window as unknown as { __flows: { loadWorkspace(): Promise<boolean> } }).__flows.loadWorkspace());
    await flow("executeApplicationTarget", repeat.id);
    await waitForToast("Application execution stopped: This employer requisition already has a verified application or receipt; duplicate submission was blocked");
    expect((await harness.calls()).filter((call) => call.name === "claim_application_submission")).toHaveLength(1);
    expect((await stored(repeat.id)).status).toBe("prepared");
  });

  it("says a stopped submission's state as the status line does", async () => {
    const target = await ready();
    await harness.script("execute_application_form", { state: "needs_human", receipt: null, humanReasons: ["CAPTCHA"] });
    await open();
    await flow("executeApplicationTarget", target.id);
    await waitForToast("Application stopped safely: needs human");
    expect((await shownToasts(page)).map((toast) => toast.text)).not.toContain("Application stopped safely: needs_human");
  });

  it("records a failed execution as a human stop with its reason", async () => {
    const target = await ready();
    await harness.refuse("execute_application_form", "Application execution response exceeded the 2 MiB safety limit");
    await open();
    await flow("executeApplicationTarget", target.id);
    await waitForToast("Application execution stopped: Application execution response exceeded the 2 MiB safety limit");
    const [attempt] = await records("application_attempt");
    expect(attempt).toMatchObject({ status: "needs_human", notes: "execution worker stopped: Application execution response exceeded the 2 MiB safety limit" });
    const after = await stored(target.id);
    expect(after.status).toBe("needs_human");
    expect(after.metadata["humanReasons"]).toEqual(["execution worker stopped: Application execution response exceeded the 2 MiB safety limit"]);
  });

  it("leaves an uncommitted outcome awaiting execution until a load ten minutes later", async () => {
    const target = await ready();
    await harness.script("execute_application_form", { state: "needs_human", receipt: null, humanReasons: ["CAPTCHA"] });
    await harness.failNext("commit_application_result", 3, "disk I/O error");
    await page.clock.install();
    await open();
    await flow("executeApplicationTarget", target.id);
    await waitForToast("Application execution stopped: submission_result_persistence_uncertain: disk I/O error");
    expect((await harness.calls()).filter((call) => call.name === "commit_application_result")).toHaveLength(3);
    expect((await stored(target.id)).status).toBe("awaiting_execution");
    expect(await records("application_attempt")).toEqual([]);

    await page.evaluate(() => (window as unknown as { __flows: { loadWorkspace(): Promise<boolean> } }).__flows.loadWorkspace(true));
    expect((await stored(target.id)).status).toBe("awaiting_execution");
    await page.clock.fastForward(600_000);
    await page.evaluate(() => (window as unknown as { __flows: { loadWorkspace(): Promise<boolean> } }).__flows.loadWorkspace(true));
    const after = await stored(target.id);
    expect(after.status).toBe("needs_human");
    expect(after.tags).toEqual(expect.arrayContaining(["needs_human", "interrupted_execution"]));
    expect(after.metadata["humanReasons"]).toEqual(["Previous execution was interrupted before an authoritative receipt was recorded; verify the employer ATS before retrying."]);
  });

  async function select(ids: string[]): Promise<void> {
    await page.evaluate((chosen) => {
      const flows = (window as unknown as { __flows: { selectedApplicationTargets: Set<string> } }).__flows;
      for (const id of chosen) flows.selectedApplicationTargets.add(id);
    }, ids);
  }

  it("suppresses a target the claim refuses as a duplicate inside a batch", async () => {
    const first = await ready({ title: "Acme", reference: "https://jobs.acme.example/a" });
    // Listed newest first: the second target is claimed first, and refused.
    const second = await seedTarget({ title: "Beta", reference: "https://jobs.beta.example/b" });
    await harness.failNext("claim_application_submission", 1, "This target already has a submitted application record");
    await harness.script("execute_application_form", { state: "receipt_verified", receipt: { ...RECEIPT(first.id), proofUrl: "https://jobs.acme.example/a/confirmation" }, humanReasons: [] });
    await open();
    await select([first.id, second.id]);
    await flow("runSelectedApplicationBatch", null);
    await page.waitForFunction(() => document.getElementById("operation-title")?.textContent === "Approved batch complete");
    expect(await page.textContent("#operation-detail")).toBe("1 receipts · 0 human stops · 0 excluded · 1 duplicates · 0 errors");
    const blocked = await stored(second.id);
    expect(blocked).toMatchObject({ status: "duplicate_suppressed", metadata: { duplicateReason: "This target already has a submitted application record" } });
    expect((await stored(first.id)).status).toBe("receipt_verified");
  });

  it("leaves a ticked target that already went out untouched and counts only what it starts", async () => {
    // An old policy version would have the batch qualify it again.
    const sent = await ready({ title: "Acme", status: "submitted", reference: "https://jobs.acme.example/a", metadata: { qualificationPolicyVersion: 4 } });
    const open1 = await seedTarget({ title: "Beta", reference: "https://jobs.beta.example/b" });
    await harness.script("execute_application_form", { state: "receipt_verified", receipt: { ...RECEIPT(open1.id), proofUrl: "https://jobs.beta.example/b/confirmation" }, humanReasons: [] });
    await open();
    await select([sent.id, open1.id]);
    const confirmed = await flow("runSelectedApplicationBatch", null);
    expect(confirmed).toContain("for 1 unique selected role? Beta — Platform Engineer. 1 already submitted role was left out. Tovrin will qualify");
    await page.waitForFunction(() => document.getElementById("operation-title")?.textContent === "Approved batch complete");
    expect(await page.textContent("#operation-detail")).toBe("1 receipts · 0 human stops · 0 excluded · 1 duplicates · 0 errors");
    const touched = (await harness.calls()).filter((call) => JSON.stringify(call.args).includes(sent.id));
    expect(touched.map((call) => call.name)).toEqual([]);
    expect(await stored(sent.id)).toMatchObject({ status: "submitted", metadata: { qualificationPolicyVersion: 4 } });
    expect((await stored(open1.id)).status).toBe("receipt_verified");
  });

  it("keeps the batch limit, removes repeats before confirming and pauses at the hand-off capacity", async () => {
    const first = await ready({ title: "Acme", reference: "https://jobs.acme.example/a", metadata: { externalJobId: "R-1" } });
    const repeat = await seedTarget({ title: "ACME", reference: "https://elsewhere.example/x", metadata: { externalJobId: "r-1" } });
    const third = await seedTarget({ title: "Gamma", reference: "https://jobs.gamma.example/c" });
    await harness.script("execute_application_form", {
      state: "needs_human",
      receipt: null,
      humanReasons: ["Ten application handoff tabs are already waiting; complete or close one before continuing"],
      handoffCapacityReached: true,
    });
    await open();
    await select([first.id, repeat.id, third.id]);
    const confirmed = await flow("runSelectedApplicationBatch", null);
    expect(confirmed).toContain("for 2 unique selected roles? ");
    expect(confirmed).toContain(". 1 repeated company-role-location target was removed. Tovrin will qualify");
    await page.waitForFunction(() => document.getElementById("operation-title")?.textContent === "Batch paused at the 10-tab handoff limit");
    expect(await page.textContent("#operation-detail")).toBe("0 receipts · 1 human stops · 0 excluded · 1 duplicates · 0 errors");
    await waitForToast("Batch paused: complete one of the 10 open handoff tabs, then continue");
    // Listed newest first: the third is claimed, the batch pauses after it,
    // and of the two with one job id the newer runs while the older was removed.
    const claims = (await harness.calls()).filter((call) => call.name === "claim_application_submission");
    expect(claims.map((call) => (call.args["input"] as { id: string }).id)).toEqual([third.id]);
    expect((await stored(third.id)).status).toBe("needs_human");
    expect((await stored(repeat.id)).status).toBe("prepared");
    expect((await stored(first.id)).status).toBe("prepared");
  });

  it("refuses a selection beyond the profile's batch limit", async () => {
    await seedProfile({ maxReviewedBatchSize: "1" }, { documentLibraryMigratedAt: "2026-01-01T00:00:00Z" });
    await seedBrowser();
    const a = await seedTarget({ reference: "https://jobs.acme.example/a" });
    const b = await seedTarget({ reference: "https://jobs.acme.example/b" });
    await open();
    await select([a.id, b.id]);
    await flow("runSelectedApplicationBatch", null, false);
    expect(await toasts()).toContain("Reduce the selection to the configured 1-role batch limit");
    expect((await harness.calls()).map((call) => call.name)).not.toContain("claim_application_submission");
  });

  it("puts a target whose inspection failed back for a retry in Prepare next 10", async () => {
    const target = await ready({ status: "qualified" });
    await harness.refuse("inspect_application_form", "managed browser is not answering");
    await open();
    await flow("prepareNextApplicationBatch", null, false);
    await waitForToast("1-target inspection: 0 prepared, 0 verified-input stops, 1 queued to retry");
    const after = await stored(target.id);
    expect(after.status).toBe("qualified");
    expect(after.tags).toEqual(expect.arrayContaining(["qualified", "inspection_retryable"]));
    expect(after.metadata).toMatchObject({ inspectionRetryable: true, inspectionError: "managed browser is not answering", inspectionRetryCount: 1, handoffActive: false });
  });
});

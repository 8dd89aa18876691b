// The "Speech models" card of the device runtime against the real
// dispatcher and a model host on loopback: an installed file with its size
// and its removal, a download whose bytes fail the published SHA-1 (removed,
// with the reason), and a stalled server whose progress says so until
// Cancel ends it and keeps the part for a resume.
import { createServer, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { desktopSuite, HARNESS } from "../desktop-suite";
import { PageServer, waitForShownToast, waitForWorkspace, type HarnessProcess } from "../support";

const server = new PageServer();
let page: Page;
let harness: HarnessProcess;
desktopSuite(server, (test) => ({ page, harness } = test));

const STALLED_TOTAL = 1_000_000;
const STALLED_PART = 64 * 1024;
let modelHost: Server;
const held: ServerResponse[] = [];

beforeAll(async () => {
  modelHost = createServer((request, response) => {
    if (request.url === "/models/ggml-tiny.en.bin") {
      // Not the published file: its SHA-1 cannot match.
      const body = Buffer.alloc(200_000, 7);
      response.writeHead(200, { "content-type": "application/octet-stream", "content-length": String(body.length) });
      response.end(body);
    } else if (request.url === "/models/ggml-base.en.bin") {
      response.writeHead(200, { "content-type": "application/octet-stream", "content-length": String(STALLED_TOTAL) });
      response.write(Buffer.alloc(STALLED_PART, 1));
      held.push(response); // and then nothing more
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => modelHost.listen(0, "127.0.0.1", resolve));
  // The harness started for each test reads it from its environment.
  process.env["TOVRIN_SPEECH_MODELS_URL"] = `http://127.0.0.1:${(modelHost.address() as AddressInfo).port}/models/`;
});

afterAll(async () => {
  for (const response of held) response.destroy();
  await new Promise<void>((resolve) => modelHost?.close(() => resolve()) ?? resolve());
});

const models = () => join(harness.dataDir ?? "", "models");

async function openRuntime(): Promise<void> {
  await page.goto(server.origin + "/");
  await waitForWorkspace(page);
  await page.click('.product-tab[data-product="interview"]');
  await page.click('#sidebar-nav [data-view="runtime"]');
  await page.waitForSelector('#speech-model-list [data-model="small.en-q8_0"]');
}

const rowText = (name: string) => page.textContent(`#speech-model-list [data-model="${name}"]`);

describe.skipIf(!HARNESS)("speech models", () => {
  it("lists every offered model with what is installed, and removes one once confirmed", async () => {
    mkdirSync(models(), { recursive: true, mode: 0o700 });
    writeFileSync(join(models(), "ggml-small.en.bin"), Buffer.alloc(2_500_000));
    await openRuntime();
    const names = await page.$$eval("#speech-model-list [data-model]", (rows) => rows.map((row) => (row as HTMLElement).dataset["model"]));
    expect(names).toEqual(["tiny.en", "tiny.en-q5_1", "tiny.en-q8_0", "base.en", "base.en-q5_1", "base.en-q8_0", "small.en", "small.en-q5_1", "small.en-q8_0"]);
    expect(await rowText("small.en")).toContain("ggml-small.en.bin · Installed · 2.5 MB");
    expect(await rowText("base.en-q5_1")).toContain("Base English · q5_1");
    expect(await rowText("base.en-q5_1")).toContain("Not installed");
    expect(await page.textContent("#speech-model-folder")).toBe(`Models folder: ${models()}`);

    // The runtime's select is the card's list: every model, the installed one marked and chosen.
    const choices = await page.$$eval("#runtime-whisper option", (options) => options.map((option) => [(option as HTMLOptionElement).value, option.textContent]));
    expect(choices.map(([value]) => value)).toEqual(names);
    expect(choices.find(([value]) => value === "small.en")?.[1]).toBe("Small English — accurate · installed");
    expect(choices.find(([value]) => value === "tiny.en-q8_0")?.[1]).toBe("Tiny English — fastest · q8_0 · not installed");
    expect(await page.inputValue("#runtime-whisper")).toBe("small.en");

    // A file added over an installed model would replace it: asked first, and nothing is picked when refused.
    await page.click('#speech-model-list [data-model="small.en"] >> text=Add a file…');
    await page.waitForSelector("#confirm-dialog[open]");
    await page.click("#confirm-cancel");
    expect((await harness.calls()).filter((call) => call.name === "pick_speech_model_file")).toEqual([]);

    await page.click('#speech-model-list [data-model="small.en"] >> text=Remove');
    await page.click("#confirm-accept");
    await waitForShownToast(page, "Speech model small.en removed");
    expect(existsSync(join(models(), "ggml-small.en.bin"))).toBe(false);
    expect(await rowText("small.en")).toContain("Not installed");
  });

  it("removes a download that fails the published SHA-1 and says why", async () => {
    await openRuntime();
    await page.click('#speech-model-list [data-model="tiny.en"] >> text=Download');
    await page.waitForFunction(() => document.querySelector("#speech-model-progress")?.classList.contains("failed"));
    const line = await page.textContent("#speech-model-progress-line");
    expect(line).toMatch(/^Speech model tiny\.en was not installed: its SHA-1 is [0-9a-f]{40}, not the published c78c86eb1a8faa21b369bcd33207cc90d64ae9df; the download was removed$/);
    await waitForShownToast(page, line ?? "", { tone: "error" });
    expect(existsSync(join(models(), "ggml-tiny.en.bin.partial"))).toBe(false);
    expect(existsSync(join(models(), "ggml-tiny.en.bin"))).toBe(false);
    // The folder was made private on first use.
    expect(statSync(models()).mode & 0o777).toBe(0o700);
  });

  it("shows a stalled server in the progress, and Cancel ends it keeping the part", async () => {
    await openRuntime();
    await page.click('#speech-model-list [data-model="base.en"] >> text=Download');
    await page.waitForFunction(() => document.querySelector("#speech-model-progress-line")?.textContent?.includes("Stalled"));
    expect(await page.textContent("#speech-model-progress-line")).toBe("base.en: 66 KB of 1 MB · Stalled: the server sends nothing");
    // The row of the model being fetched does not offer to resume it.
    expect(await rowText("base.en")).toContain("Downloading…");
    expect(await rowText("base.en")).not.toContain("Resume");
    expect(await page.getAttribute("#speech-model-bar", "value")).toBe(String(STALLED_PART / STALLED_TOTAL));
    // One download at a time: the others wait.
    expect(await page.isDisabled('#speech-model-list [data-model="tiny.en"] >> text=Download')).toBe(true);

    await page.click("#speech-model-cancel");
    await page.waitForFunction(() => document.querySelector("#speech-model-progress-line")?.textContent?.includes("cancelled"));
    expect(await page.textContent("#speech-model-progress-line")).toBe("Download of base.en cancelled; Download resumes it");
    expect(statSync(join(models(), "ggml-base.en.bin.partial")).size).toBe(STALLED_PART);
    await page.waitForFunction(() => document.querySelector('#speech-model-list [data-model="base.en"]')?.textContent?.includes("Resume"));
    expect(await rowText("base.en")).toContain("Not installed · 66 KB downloaded, Download resumes");
  });
});

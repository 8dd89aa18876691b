// Times the shipped page's Pipeline and Research batches views over 10,000
// targets and 2,000 applications in Debian's headless Chromium. The desktop
// is stood in for by a command function inside the page that answers the
// workspace reads from the generated records (workload.js), so only the page
// is measured. The real window's figures come from ui_pipeline_window_bench.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { BOOT_ANSWERS, launchChromium, servePage } from "../page_bench.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const { origin, close } = await servePage();

// Runs in the page before its script: the generated workspace behind a command function.
function desktop(answers) {
  const { targets, applications } = globalThis.pipelineBench.records();
  const invoke = (name, args = {}) => {
    if (name === "list_records") return Promise.resolve(args.kind === "application_target" ? targets : args.kind === "application" ? applications : []);
    if (name in answers) return Promise.resolve(answers[name]);
    return Promise.reject(`${name} is not answered by the bench`);
  };
  Object.defineProperty(window, "__TOVRIN__", { value: Object.freeze({ invoke }) });
}

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.addInitScript({ content: readFileSync(join(here, "workload.js"), "utf8") });
  await page.addInitScript(desktop, BOOT_ANSWERS);
  await page.goto(origin);
  await page.waitForSelector("#boot", { state: "detached", timeout: 120_000 });
  console.log(await page.evaluate(async () => globalThis.pipelineBench.report(await globalThis.pipelineBench.measure(), "Chromium", 1)));
} finally {
  await browser.close();
  close();
}

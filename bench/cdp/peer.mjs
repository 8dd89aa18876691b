// The same two runs as cdp_bench, driven by playwright-core (the peer).
// Usage: node peer.mjs <ui dir> <endpoint> <form url> <scan.js> <upload file> <runs>
// Prints one JSON line: {"a": [ms...], "b": [ms...]}.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const [uiDir, endpoint, formUrl, scanPath, upload, runsText] = process.argv.slice(2);
const require = createRequire(uiDir + '/package.json');
const { chromium } = require('playwright-core');
const scan = readFileSync(scanPath, 'utf8');
const runs = Number(runsText);
const SUBMIT = [
  "form button:not([type]):visible", "button[type='submit']:visible", "input[type='submit']:visible",
  "button.ashby-application-form-submit-button:visible", "button#btn-submit:visible",
  "button[data-qa='btn-submit']:visible",
].join(', ');

async function once(fillFields) {
  const browser = await chromium.connectOverCDP('http://' + endpoint, { timeout: 10000 });
  const page = await browser.contexts()[0].newPage();
  await page.goto(formUrl, { waitUntil: 'domcontentloaded', timeout: 30000 });
  await page.locator(SUBMIT).count();
  const scanned = [];
  for (const frame of page.frames()) scanned.push({ frame, fields: await frame.evaluate(`(${scan})()`) });
  if (fillFields) {
    for (const { frame, fields } of scanned) {
      for (const field of fields) {
        const control = frame.locator(field.selector);
        if ((await control.count()) !== 1) continue;
        if (field.kind === 'file') await control.setInputFiles(upload, { timeout: 5000 });
        else if (field.kind === 'checkbox' || field.kind === 'radio') await control.check({ timeout: 5000 });
        else if (field.kind.startsWith('select')) await control.selectOption({ label: 'Option 2' }, { timeout: 5000 });
        else if (field.kind === 'date') await control.fill('2026-12-14', { timeout: 5000 });
        else await control.fill('value ' + field.name, { timeout: 5000 });
      }
    }
  }
  await page.close();
  await browser.close();
}

const result = { a: [], b: [] };
for (const mode of ['a', 'b']) {
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await once(mode === 'b');
    result[mode].push(performance.now() - start);
  }
}
console.log(JSON.stringify(result));
process.exit(0);

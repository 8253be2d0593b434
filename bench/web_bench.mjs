// The web page's speed next to the native programs': the time until the
// page's programs are loaded, korvex per file through window.korvex.run
// (the median over the files, each already in the page) and for 100 files
// one after the other, the page's whole take-apart of 100 files through its
// file input (korvex, korvex-info's text and map and its JSON for each,
// shown, and the zips made), and the native korvex per file and for 100
// files, one process each, as a shell runs it.
//
//   cmake --workflow --preset web
//   node bench/web_bench.mjs --web build-web/web --npm build-web/npm \
//        --native build-quick --inputs ../shared/corpus
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { openPage } from "../tests/web/page_driver.mjs";

const opts = { inputs: [] };
{
  let key = null;
  for (const word of process.argv.slice(2)) {
    if (word.startsWith("--")) key = word.slice(2);
    else if (key === "inputs") opts.inputs.push(word);
    else opts[key] = word;
  }
}
const files = opts.inputs.flatMap((dir) =>
  fs.readdirSync(dir).filter((n) => /\.ay$/i.test(n)).sort().map((n) => path.join(dir, n)),
);
if (files.length === 0) throw new Error("no input files");
const hundred = Array.from({ length: 100 }, (_, i) => files[i % files.length]);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const served = new Map(files.map((f, i) => [`/input/${i}`, fs.readFileSync(f)]));
const { page, readyAfter, close } = await openPage({ web: opts.web, npm: opts.npm, served });

const web = await page.evaluate(async (count) => {
  const inputs = [];
  for (let i = 0; i < count; i++) inputs.push(new Uint8Array(await (await fetch(`/input/${i}`)).arrayBuffer()));
  const once = async (bytes) => {
    const started = performance.now();
    await window.korvex.run("korvex", ["tune.ay"], { "tune.ay": bytes });
    return performance.now() - started;
  };
  for (const bytes of inputs) await once(bytes);
  const each = [];
  for (const bytes of inputs) each.push(await once(bytes));
  const started = performance.now();
  for (let i = 0; i < 100; i++) await once(inputs[i % inputs.length]);
  return { each, hundred: performance.now() - started };
}, files.length);

const pageStarted = Date.now();
await page.setInputFiles("#ay-files", hundred.map((f, i) => ({ name: `${i}-${path.basename(f)}`, mimeType: "application/octet-stream", buffer: fs.readFileSync(f) })));
await page.waitForSelector("#apart-results[data-done]", { timeout: 300000 });
const pageHundred = Date.now() - pageStarted;
await close();

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "korvex-web-bench-"));
const korvex = path.resolve(opts.native, "korvex");
const nativeOnce = (file) => {
  const dir = fs.mkdtempSync(path.join(scratch, "run-"));
  fs.copyFileSync(file, path.join(dir, "tune.ay"));
  const started = process.hrtime.bigint();
  spawnSync(korvex, ["tune.ay"], { cwd: dir });
  return Number(process.hrtime.bigint() - started) / 1e6;
};
files.forEach(nativeOnce);
const nativeEach = files.map(nativeOnce);
const nativeStarted = process.hrtime.bigint();
hundred.forEach(nativeOnce);
const nativeHundred = Number(process.hrtime.bigint() - nativeStarted) / 1e6;
fs.rmSync(scratch, { recursive: true, force: true });

const ms = (value) => `${value.toFixed(1)} ms`;
console.log(`${files.length} files, 100 runs cycle through them`);
console.log(`page ready after                    ${ms(readyAfter)}`);
console.log(`korvex per file, page (median)      ${ms(median(web.each))}`);
console.log(`korvex per file, native (median)    ${ms(median(nativeEach))}`);
console.log(`korvex on 100 files, page           ${ms(web.hundred)}`);
console.log(`korvex on 100 files, native         ${ms(nativeHundred)}`);
console.log(`the page's take-apart of 100 files  ${ms(pageHundred)}`);

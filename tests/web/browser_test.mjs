// The web page in headless Chromium against the native programs of the same
// tree. Every input file (the real files of the corpus folder, the builder's
// damaged and hostile files, the examples) goes through korvex, korvex-info
// (text with the map, and JSON) and, where it was taken apart, korvex-pack,
// both natively and through window.korvex.run: status, both outputs and
// every file afterwards must be the same bytes. Then the same files go
// through the page's own file input and downloads, a put back and a join go
// through its put-back input, and screenshots are kept.
//
//   node tests/web/browser_test.mjs --web build-web/web --npm build-web/npm \
//        --native BUILD --inputs DIR... --artifacts DIR [--small-memory DIR]
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { npmModules, openPage } from "./page_driver.mjs";

function options(argv) {
  const found = { inputs: [] };
  let key = null;
  for (const word of argv) {
    if (word.startsWith("--")) key = word.slice(2);
    else if (key === "inputs") found.inputs.push(word);
    else found[key] = word;
  }
  for (const needed of ["web", "npm", "native", "artifacts"])
    if (!found[needed]) throw new Error(`missing --${needed}`);
  return found;
}

const opts = options(process.argv.slice(2));
const { unzipSync } = npmModules(opts.npm)("fflate");

const failures = [];
function expectEqual(what, web, native) {
  const a = Buffer.from(web);
  const b = Buffer.from(native);
  if (!a.equals(b)) failures.push(`${what}: web ${JSON.stringify(a.toString("latin1").slice(0, 200))} native ${JSON.stringify(b.toString("latin1").slice(0, 200))}`);
}
function expectSame(what, web, native) {
  if (web !== native) failures.push(`${what}: web ${JSON.stringify(web)} native ${JSON.stringify(native)}`);
}

// A native run in a fresh directory holding files: {status, stdout, stderr, files}.
function nativeRun(program, args, files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "korvex-web-"));
  for (const [name, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), bytes);
  }
  const done = spawnSync(path.resolve(opts.native, program), args, { cwd: dir, maxBuffer: 1 << 28 });
  const out = {};
  const walk = (at, prefix) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      const full = path.join(at, entry.name);
      if (entry.isDirectory()) walk(full, `${prefix}${entry.name}/`);
      else out[prefix + entry.name] = fs.readFileSync(full);
    }
  };
  walk(dir, "");
  fs.rmSync(dir, { recursive: true, force: true });
  return { status: done.status, stdout: done.stdout, stderr: done.stderr, files: out };
}

// Inputs reach the page through the test's server (/input/N), and files come
// back as SHA-256 digests: the browser's own channel to the test takes no
// file of many megabytes.
const served = new Map();
let servedCount = 0;
function serveBytes(bytes) {
  const at = `/input/${servedCount++}`;
  served.set(at, bytes);
  return at;
}
const digest = (bytes) => createHash("sha256").update(bytes).digest("hex");

async function webRun(page, program, args, files) {
  const urls = Object.fromEntries(Object.entries(files).map(([n, b]) => [n, serveBytes(b)]));
  const got = await page.evaluate(
    async ({ program, args, urls }) => {
      const hex = async (bytes) => [...new Uint8Array(await crypto.subtle.digest("SHA-256", bytes))].map((b) => b.toString(16).padStart(2, "0")).join("");
      const encode = (bytes) => {
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      };
      const input = {};
      for (const [n, u] of Object.entries(urls)) input[n] = new Uint8Array(await (await fetch(u)).arrayBuffer());
      const r = await window.korvex.run(program, args, input);
      const files = {};
      for (const [n, b] of Object.entries(r.files)) files[n] = await hex(b);
      return { status: r.status, stdout: encode(r.stdout), stderr: encode(r.stderr), files };
    },
    { program, args, urls },
  );
  for (const at of Object.values(urls)) served.delete(at);
  return { status: got.status, stdout: Buffer.from(got.stdout, "base64"), stderr: Buffer.from(got.stderr, "base64"), files: got.files };
}

// The files of a web run may be digests (webRun) or bytes.
function compareRuns(what, web, native) {
  expectSame(`${what}: status`, web.status, native.status);
  expectEqual(`${what}: stdout`, web.stdout, native.stdout);
  expectEqual(`${what}: stderr`, web.stderr, native.stderr);
  expectSame(`${what}: file names`, Object.keys(web.files).sort().join(" "), Object.keys(native.files).sort().join(" "));
  for (const [name, bytes] of Object.entries(native.files)) {
    const got = web.files[name];
    if (got === undefined) continue;
    if (typeof got === "string") expectSame(`${what}: ${name}`, got, digest(bytes));
    else expectEqual(`${what}: ${name}`, got, bytes);
  }
}

// Both ways, and the native result for what follows.
async function both(page, what, program, args, files) {
  const native = nativeRun(program, args, files);
  compareRuns(what, await webRun(page, program, args, files), native);
  return native;
}

const inputFiles = [];
for (const source of opts.inputs)
  for (const name of fs.readdirSync(source).sort())
    if (/\.ay$/i.test(name) && fs.statSync(path.join(source, name)).isFile()) inputFiles.push(path.join(source, name));
if (inputFiles.length === 0) throw new Error("no input files");

const requests = [];
const { page, url, close } = await openPage({
  web: opts.web,
  npm: opts.npm,
  served,
  onPage(page) {
    page.on("request", (request) => requests.push(request.url()));
    page.on("pageerror", (error) => failures.push(`page error: ${error.message}`));
    page.on("crash", () => failures.push("the page crashed"));
    page.on("console", (message) => message.type() === "error" && !/favicon|404/.test(message.text()) && failures.push(`console: ${message.text()}`));
  },
});

// Rows of failures that reach the system's error numbers and messages.
const errorRows = [
  // a missing input: korvex's report line with Linux's ENOENT
  { what: "korvex, missing file", program: "korvex", args: ["missing.ay"], files: {} },
  // a directory as the input
  { what: "korvex, directory", program: "korvex", args: ["dir.ay"], files: { "dir.ay/x": new Uint8Array(1) } },
  // no argument at all
  { what: "korvex, no argument", program: "korvex", args: [], files: {} },
  // korvex-info's message in the system's words
  { what: "korvex-info, missing file", program: "korvex-info", args: ["missing.ay"], files: {} },
  // a map folder that is not there
  { what: "korvex-info, missing map folder", program: "korvex-info", args: ["-m", "nowhere", "missing.ay"], files: {} },
  // korvex-pack without its descriptor
  { what: "korvex-pack, missing descriptor", program: "korvex-pack", args: ["missing.INI", "out.ay"], files: {} },
  // the versions and the usage
  { what: "korvex-pack, version", program: "korvex-pack", args: ["--version"], files: {} },
  { what: "korvex-info, usage", program: "korvex-info", args: ["--bogus"], files: {} },
];
for (const row of errorRows) await both(page, row.what, row.program, row.args, row.files);

// Every input through window.korvex.run: take apart, describe, map, put back.
const natives = new Map();
for (const file of inputFiles) {
  const name = path.basename(file);
  const bytes = fs.readFileSync(file);
  const input = { [name]: bytes };
  const split = await both(page, `korvex ${name}`, "korvex", [name], input);
  const info = await both(page, `korvex-info -m ${name}`, "korvex-info", ["-m", "maps", name], { ...input, "maps/.keep": Buffer.alloc(0) });
  const json = await both(page, `korvex-info --json ${name}`, "korvex-info", ["--json", name], input);
  natives.set(name, { split, info, json });
  const ini = `${name.slice(0, name.lastIndexOf("."))}.INI`;
  if (split.files[ini]) {
    const parts = { ...split.files };
    delete parts[name];
    await both(page, `korvex-pack ${ini}`, "korvex-pack", [ini, "back.ay"], parts);
  }
}

// A join of every file that was taken apart whole, each in a folder of its
// own, with the texts given.
// A join of at most 256 songs, which korvex-pack takes.
const songCount = (name) => JSON.parse(natives.get(name).json.stdout.toString()).song_count;
const descriptorOf = (name) => `${name.slice(0, name.lastIndexOf("."))}.INI`;
const joinable = inputFiles.map((f) => path.basename(f)).filter((n) => natives.get(n).split.files[descriptorOf(n)] && songCount(n) <= 32).slice(0, 6);
{
  const files = {};
  const args = ["--author", "Joined Author", "--misc", "Joined here"];
  joinable.forEach((name, i) => {
    const base = name.slice(0, name.lastIndexOf("."));
    for (const [part, bytes] of Object.entries(natives.get(name).split.files)) if (part !== name) files[`d${i}/${part}`] = bytes;
    args.push(`d${i}/${base}.INI`);
  });
  args.push("joined.ay");
  await both(page, "korvex-pack join", "korvex-pack", args, files);
}

// What the page shows and offers for download, through its file input.
const fetchLink = (link) =>
  page.evaluate(async (href) => {
    const bytes = new Uint8Array(await (await fetch(href)).arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, link).then((text) => Buffer.from(text, "base64"));
const shown = (bytes) =>
  new TextDecoder().decode(bytes).replace(/\r\n/g, "\n").replace(/[\x00-\x08\x0b-\x1f\x7f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, "0").toUpperCase()}`);

await page.setInputFiles("#ay-files", inputFiles);
await page.waitForSelector("#apart-results[data-done]", { timeout: 120000 });
for (const file of inputFiles) {
  const name = path.basename(file);
  const base = name.slice(0, name.lastIndexOf("."));
  const native = natives.get(name);
  const article = page.locator(`#apart-results article[data-name="${name}"]`);
  expectSame(`page ${name}: status`, await article.getAttribute("data-status"), String(native.split.status));
  expectSame(`page ${name}: console`, await article.locator("pre.console").textContent(), shown(native.split.stdout));
  const zip = unzipSync(await fetchLink(await article.locator(`a[download="${base}.zip"]`).getAttribute("href")));
  const written = { ...native.split.files };
  delete written[name];
  compareRuns(`page ${name}: ${base}.zip`, { status: 0, stdout: "", stderr: "", files: zip }, { status: 0, stdout: "", stderr: "", files: written });
  expectEqual(`page ${name}: ${base}.json`, await fetchLink(await article.locator(`a[download="${base}.json"]`).getAttribute("href")), native.json.stdout);
  const map = native.info.files[`maps/${base}.svg`];
  if (map) expectEqual(`page ${name}: ${base}.svg`, await fetchLink(await article.locator(`a[download="${base}.svg"]`).getAttribute("href")), map);
  else expectSame(`page ${name}: no map`, await article.locator(`a[download="${base}.svg"]`).count(), 0);
}
// One download as a user gets it: a click on the link, the name it offers
// and the bytes saved.
{
  const name = path.basename(inputFiles[0]);
  const base = name.slice(0, name.lastIndexOf("."));
  const link = page.locator(`#apart-results article[data-name="${name}"] a[download="${base}.zip"]`);
  const [saved] = await Promise.all([page.waitForEvent("download"), link.click()]);
  expectSame("clicked download: name", saved.suggestedFilename(), `${base}.zip`);
  expectEqual("clicked download: bytes", fs.readFileSync(await saved.path()), await fetchLink(await link.getAttribute("href")));
}
const all = unzipSync(await fetchLink(await page.locator('a[download="korvex-files.zip"]').getAttribute("href")));
for (const file of inputFiles) {
  const name = path.basename(file);
  const base = name.slice(0, name.lastIndexOf("."));
  for (const [part, bytes] of Object.entries(natives.get(name).split.files))
    if (part !== name) expectEqual(`korvex-files.zip: ${base}/${part}`, all[`${base}/${part}`] || Buffer.alloc(0), bytes);
}

// Put back one zip through the page, then join two zips in the other order,
// with an author.
const zipped = [];
for (const name of joinable.slice(0, 2)) {
  const base = name.slice(0, name.lastIndexOf("."));
  const href = await page.locator(`#apart-results article[data-name="${name}"] a[download="${base}.zip"]`).getAttribute("href");
  const at = path.join(opts.artifacts, `${base}.zip`);
  fs.writeFileSync(at, await fetchLink(href));
  zipped.push({ name, base, at });
}
async function packThroughPage(what, zips, reorder, author, expected) {
  if (await page.isVisible("#pack-clear")) await page.click("#pack-clear");
  await page.setInputFiles("#pack-files", zips.map((z) => z.at));
  await page.waitForSelector("#pack-list li");
  if (reorder) await page.click("#pack-list li:first-child button.down");
  if (author) await page.fill("#pack-author", author);
  await page.click("#pack-run");
  await page.waitForSelector("#pack-result [data-status]");
  expectSame(`${what}: status`, await page.getAttribute("#pack-result [data-status]", "data-status"), "0");
  const output = await page.inputValue("#pack-output");
  const link = page.locator(`#pack-result a[download="${output}"]`);
  if ((await link.count()) === 0) failures.push(`${what}: no download of ${output}`);
  else expectEqual(`${what}: ${output}`, await fetchLink(await link.getAttribute("href")), expected);
}
if (zipped.length === 2) {
  const [first, second] = zipped;
  const partsOf = (z, dir) => Object.fromEntries(Object.entries(natives.get(z.name).split.files).filter(([p]) => p !== z.name).map(([p, b]) => [`${dir}/${p}`, b]));
  const one = nativeRun("korvex-pack", [`${first.base}/${first.base}.INI`, "out.ay"], partsOf(first, first.base));
  await packThroughPage("page put back", [first], false, "", one.files["out.ay"]);
  const joined = nativeRun("korvex-pack", ["--author", "Page Author", `${second.base}/${second.base}.INI`, `${first.base}/${first.base}.INI`, "out.ay"], { ...partsOf(first, first.base), ...partsOf(second, second.base) });
  await packThroughPage("page join", [first, second], true, "Page Author", joined.files["out.ay"]);
}

// A name whose first three bytes cut a character is taken apart under a
// safe one.
await page.setInputFiles("#ay-files", { name: "Щщ.ay", mimeType: "application/octet-stream", buffer: fs.readFileSync(inputFiles[0]) });
await page.waitForSelector("#apart-results[data-done]");
expectSame("cut name", await page.getAttribute("#apart-results article", "data-name"), "_Щщ.ay");

// Screenshots with two files taken apart, at a phone's width and a desktop's.
const shots = inputFiles.filter((f) => /example\.ay$|damaged\.ay$/.test(f));
await page.setInputFiles("#ay-files", shots.length === 2 ? shots : inputFiles.slice(0, 2));
await page.waitForSelector("#apart-results[data-done]");
fs.mkdirSync(opts.artifacts, { recursive: true });
for (const width of [320, 1280]) {
  await page.setViewportSize({ width, height: 900 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  if (overflow > 0) failures.push(`at ${width} px the page is ${overflow} px wider than the window`);
  await page.screenshot({ path: path.join(opts.artifacts, `page-${width}.png`), fullPage: true });
}

// A web build whose memory ends at 32 MiB (--small-memory, its page
// folder): a text of 40 MiB runs korvex out of memory, which must end in
// its 203 report line, and korvex-info in its message, never in an abort.
if (opts["small-memory"]) {
  const text = 40 * 1024 * 1024;
  const big = Buffer.alloc(40 + text + 1, 0x41);
  big.fill(0, 0, 40);
  big.write("ZXAYEMUL", 0, "latin1");
  big.set([3, 1, 0, 0, 0, 28, 0, 26, 0, 0, 0, 2, 0, 20, 0, 0], 8);
  big[40 + text] = 0;
  const small = await openPage({ web: opts["small-memory"], npm: opts.npm, served });
  const rows = [
    // korvex's report of memory run out
    { program: "korvex", status: 203, stdout: "Runtime error 203 at 0000021B\r\n", stderr: "" },
    // korvex-info's failure of that file, and the run goes on
    { program: "korvex-info", status: 1, stdout: "", stderr: "korvex-info: big.ay: out of memory\n" },
  ];
  for (const row of rows) {
    const got = await webRun(small.page, row.program, ["big.ay"], { "big.ay": big });
    expectSame(`${row.program} out of memory: status`, got.status, row.status);
    expectSame(`${row.program} out of memory: stdout`, got.stdout.toString("latin1"), row.stdout);
    expectSame(`${row.program} out of memory: stderr`, got.stderr.toString("latin1"), row.stderr);
  }
  await small.close();
}

const foreign = requests.filter((r) => !r.startsWith(url) && !r.startsWith("blob:") && !r.startsWith("data:"));
if (foreign.length > 0) failures.push(`requests to other hosts: ${foreign.join(" ")}`);

await close();
if (failures.length > 0) {
  for (const failure of failures.slice(0, 50)) console.error(`FAIL ${failure}`);
  console.error(`browser test: ${failures.length} differences`);
  process.exit(1);
}
console.log(`browser test: ${inputFiles.length} files, the page and window.korvex.run equal to the native programs`);

// The page: take apart, put back and join, inspect. Every run of a program
// happens in the worker (worker.js), so that the page stays responsive
// however large a file is; window.korvex.run is the same door for scripts.
import { zipSync, unzipSync } from "./fflate.js";

const worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
const pending = new Map();
let nextId = 1;
let readyResolve;
const ready = new Promise((resolve) => {
  readyResolve = resolve;
});

worker.onmessage = (event) => {
  const { id, result, error, loaded } = event.data;
  if (loaded !== undefined) {
    readyResolve(loaded);
    return;
  }
  const waiting = pending.get(id);
  pending.delete(id);
  if (error !== undefined) waiting.reject(new Error(error));
  else waiting.resolve(result);
};

// Runs korvex, korvex-pack or korvex-info in an empty working directory that
// holds files ({"dir/name": Uint8Array}) first; resolves to
// {status, stdout, stderr, files}.
function run(program, args = [], files = {}) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    worker.postMessage({ id, program, args, files });
  });
}

window.korvex = { run, ready };
window.addEventListener("unhandledrejection", (event) => console.error(event.reason));

const $ = (id) => document.getElementById(id);
const encoder = new TextEncoder();
const decoder = new TextDecoder("utf-8");

function element(tag, attributes = {}, ...children) {
  const made = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === "text") made.textContent = value;
    else made.setAttribute(key, value);
  }
  for (const child of children) if (child) made.append(child);
  return made;
}

// Bytes as text to show: UTF-8 where they are, CR LF as a line end, and
// every other control byte as \xNN, so that a file's own bytes cannot
// rearrange what is shown.
function shown(bytes) {
  return decoder
    .decode(bytes)
    .replace(/\r\n/g, "\n")
    .replace(/[\x00-\x08\x0b-\x1f\x7f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, "0").toUpperCase()}`);
}

function download(name, bytes, type = "application/octet-stream") {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  return element("a", { href: url, download: name, text: name });
}

const baseOf = (name) => (name.lastIndexOf(".") > 0 ? name.slice(0, name.lastIndexOf(".")) : name);
// A value that a damaged file leaves unreadable is missing from the JSON.
const known = (n) => typeof n === "number";
const hex = (n) => (known(n) ? `#${n.toString(16).toUpperCase().padStart(4, "0")}` : "?");
const minutes = (ticks) => {
  if (!known(ticks)) return "?";
  const seconds = Math.floor(ticks / 50);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
};

// korvex names the block files after the first three bytes of the name; a
// name whose third byte leaves a character unfinished would give block
// names that are not UTF-8, which the browser cannot hand back. Such a name
// gets underscores in front until its first three bytes are whole.
function safeName(name) {
  let safe = name;
  const cut = (text) => {
    const bytes = encoder.encode(baseOf(text));
    return bytes.length > 3 && (bytes[3] & 0xc0) === 0x80;
  };
  while (cut(safe)) safe = `_${safe}`;
  return safe;
}

function songTable(description) {
  const songs = description && Array.isArray(description.songs) ? description.songs : [];
  if (songs.length === 0) return null;
  const head = element("tr");
  for (const title of ["#", "Name", "Length", "INIT", "INTERRUPT", "Stack", "Blocks"])
    head.append(element("th", { scope: "col", text: title }));
  const body = element("tbody");
  for (const song of songs) {
    const init = song.init === 0 && known(song.init_used) ? `0 (${hex(song.init_used)})` : hex(song.init);
    const blocks = (song.blocks || []).map((b) => `${hex(b.address)} (${known(b.length) ? b.length : "?"})`).join(", ");
    const name = typeof song.name === "string" ? song.name : "?";
    const row = element("tr");
    for (const cell of [String(song.number), name, minutes(song.song_length), init, hex(song.interrupt), hex(song.stack), blocks || "none"])
      row.append(element("td", { text: cell }));
    body.append(row);
  }
  return element("table", {}, element("caption", { text: "Songs" }), element("thead", {}, head), body);
}

// One file taken apart: korvex's run, then korvex-info's text with the map,
// and its JSON.
async function takeApart(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const name = safeName(file.name);
  const input = { [name]: bytes };
  const split = await run("korvex", [name], input);
  const info = await run("korvex-info", ["-m", "maps", name], { ...input, "maps/.keep": new Uint8Array() });
  const json = await run("korvex-info", ["--json", name], input);
  const written = {};
  for (const [path, content] of Object.entries(split.files)) if (path !== name) written[path] = content;
  const mapName = `maps/${baseOf(name)}.svg`;
  let description = null;
  try {
    description = JSON.parse(decoder.decode(json.stdout));
  } catch {
    description = null;
  }
  return { original: file.name, name, split, info, json, written, map: info.files[mapName], description };
}

function showApart(record) {
  const base = baseOf(record.name);
  const article = element("article", { class: "file", "data-name": record.name, "data-status": String(record.split.status) });
  article.append(element("h3", { text: record.original }));
  if (record.name !== record.original)
    article.append(element("p", { class: "note", text: `Taken apart as ${record.name}, so that every name is whole.` }));
  article.append(element("p", { text: `korvex status ${record.split.status}` }));
  article.append(element("h4", { text: "Console" }), element("pre", { class: "console", text: shown(record.split.stdout) }));
  const table = songTable(record.description);
  if (table) article.append(table);
  article.append(element("h4", { text: "Findings" }), element("pre", { class: "findings", text: shown(record.info.stdout) + shown(record.info.stderr) }));
  if (record.map) {
    const url = URL.createObjectURL(new Blob([record.map], { type: "image/svg+xml" }));
    article.append(element("img", { class: "map", src: url, alt: `Memory map of ${record.name}` }));
  }
  const list = element("ul", { class: "written" });
  for (const [path, content] of Object.entries(record.written)) list.append(element("li", { text: `${path} (${content.length} bytes)` }));
  if (list.children.length === 0) list.append(element("li", { text: "none" }));
  article.append(element("h4", { text: "Files korvex writes" }), list);
  const links = element("p", { class: "downloads" });
  links.append(download(`${base}.zip`, zipSync(record.written), "application/zip"), " ");
  links.append(download(`${base}.json`, record.json.stdout, "application/json"));
  if (record.map) links.append(" ", download(`${base}.svg`, record.map, "image/svg+xml"));
  article.append(links);
  return article;
}

// A name for a folder in the zip of many files: the file's base name, with
// a number after it when another file had that base name already.
function folderName(base, taken) {
  let folder = base;
  for (let n = 2; taken.has(folder); n++) folder = `${base}-${n}`;
  taken.add(folder);
  return folder;
}

async function takeApartAll(files) {
  const results = $("apart-results");
  const meter = $("apart-meter");
  const count = $("apart-count");
  const all = $("apart-all");
  results.replaceChildren();
  delete results.dataset.done;
  all.hidden = true;
  $("apart-progress").hidden = files.length < 2;
  meter.max = files.length;
  const folders = {};
  const taken = new Set();
  const lines = [];
  for (let i = 0; i < files.length; i++) {
    meter.value = i;
    count.textContent = `${i} of ${files.length}`;
    try {
      const record = await takeApart(files[i]);
      results.append(showApart(record));
      folders[folderName(baseOf(record.name), taken)] = record.written;
      lines.push(record.json.stdout);
    } catch (error) {
      console.error(error);
      results.append(element("article", { class: "file", "data-name": files[i].name }, element("h3", { text: files[i].name }), element("p", { text: `The page failed on this file: ${error}` })));
    }
  }
  meter.value = files.length;
  count.textContent = `${files.length} of ${files.length}`;
  if (files.length > 1) {
    const jsonl = new Uint8Array(lines.reduce((n, l) => n + l.length, 0));
    lines.reduce((at, l) => (jsonl.set(l, at), at + l.length), 0);
    all.replaceChildren(
      "All files: ",
      download("korvex-files.zip", zipSync(folders), "application/zip"),
      " (one folder per file), ",
      download("korvex-info.jsonl", jsonl, "application/json"),
    );
    all.hidden = false;
  }
  results.dataset.done = "true";
}

// Put back and join: groups of files, each in a folder of its own, and the
// list of their descriptors in the order the user gives.
const packGroups = [];
let packItems = [];
let outputEdited = false;

async function addPackFiles(files) {
  const taken = new Set(packGroups.map((g) => g.folder));
  const loose = {};
  for (const file of files) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (/\.zip$/i.test(file.name)) {
      const entries = {};
      for (const [path, content] of Object.entries(unzipSync(bytes)))
        if (!path.endsWith("/") && !path.startsWith("__MACOSX/")) entries[path] = content;
      packGroups.push({ folder: folderName(baseOf(file.name), taken), files: entries });
    } else {
      loose[file.name] = bytes;
    }
  }
  if (Object.keys(loose).length > 0) packGroups.push({ folder: folderName("files", taken), files: loose });
  packItems = [];
  for (const group of packGroups)
    for (const path of Object.keys(group.files).sort())
      if (/\.ini$/i.test(path)) packItems.push(`${group.folder}/${path}`);
  showPackList();
}

function showPackList() {
  const list = $("pack-list");
  list.replaceChildren();
  packItems.forEach((item, i) => {
    const move = (to) => () => {
      [packItems[i], packItems[to]] = [packItems[to], packItems[i]];
      showPackList();
      list.children[to].querySelector(to < i ? ".up" : ".down")?.focus();
    };
    const up = element("button", { type: "button", class: "up", "aria-label": `Move ${item} up`, text: "↑" });
    const down = element("button", { type: "button", class: "down", "aria-label": `Move ${item} down`, text: "↓" });
    const remove = element("button", { type: "button", "aria-label": `Remove ${item}`, text: "✕" });
    up.disabled = i === 0;
    down.disabled = i === packItems.length - 1;
    up.onclick = move(i - 1);
    down.onclick = move(i + 1);
    remove.onclick = () => {
      packItems.splice(i, 1);
      showPackList();
    };
    list.append(element("li", {}, element("span", { text: item }), up, down, remove));
  });
  $("pack-form").hidden = packGroups.length === 0;
  if (!outputEdited)
    $("pack-output").value = packItems.length === 1 ? `${baseOf(packItems[0].split("/").pop())}.ay` : "compilation.ay";
}

async function putBack() {
  const result = $("pack-result");
  const output = $("pack-output").value.replace(/[/\\]/g, "_") || "packed.ay";
  const files = {};
  for (const group of packGroups)
    for (const [path, content] of Object.entries(group.files)) files[`${group.folder}/${path}`] = content;
  const args = [];
  if ($("pack-author").value !== "") args.push("--author", $("pack-author").value);
  if ($("pack-misc").value !== "") args.push("--misc", $("pack-misc").value);
  args.push("--", ...packItems, output);
  result.replaceChildren(element("p", { text: "Putting back…" }));
  const packed = await run("korvex-pack", args, files);
  const messages = shown(packed.stdout) + shown(packed.stderr);
  result.replaceChildren(
    element("p", { "data-status": String(packed.status), text: packed.status === 0 ? `Done: ${output}` : `korvex-pack failed (status ${packed.status})` }),
  );
  if (messages !== "") result.append(element("pre", { class: "messages", text: messages }));
  if (packed.status === 0 && packed.files[output]) result.append(element("p", {}, download(output, packed.files[output])));
}

function wireDrop(zone, handler) {
  zone.addEventListener("dragover", (event) => {
    event.preventDefault();
    zone.classList.add("over");
  });
  zone.addEventListener("dragleave", () => zone.classList.remove("over"));
  zone.addEventListener("drop", (event) => {
    event.preventDefault();
    zone.classList.remove("over");
    handler([...event.dataTransfer.files]);
  });
}

const apartInput = $("ay-files");
const packInput = $("pack-files");
apartInput.addEventListener("change", () => takeApartAll([...apartInput.files]));
packInput.addEventListener("change", () => addPackFiles([...packInput.files]));
wireDrop(document.querySelector('[data-input="ay-files"]'), takeApartAll);
wireDrop(document.querySelector('[data-input="pack-files"]'), addPackFiles);
$("pack-run").addEventListener("click", putBack);
$("pack-clear").addEventListener("click", () => {
  packGroups.length = 0;
  packItems = [];
  outputEdited = false;
  $("pack-result").replaceChildren();
  showPackList();
});
$("pack-output").addEventListener("input", () => {
  outputEdited = true;
});

ready.then((loaded) => {
  const state = $("state");
  if (loaded === true) {
    state.textContent = "Ready. Choose files below.";
    state.dataset.ready = "true";
    apartInput.disabled = false;
    packInput.disabled = false;
  } else {
    state.textContent = `The programs did not load: ${loaded}`;
  }
});

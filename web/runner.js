// Runs korvex, korvex-pack and korvex-info, compiled to WebAssembly, as a
// shell would: a working directory of its own, filled with the given files
// first, the program's arguments, and afterwards its status, its two
// outputs as bytes and every file in the directory. Each run gets a fresh
// instance of its program's module (a module compiled once), so that no run
// sees what an earlier one left in memory.

export const programs = ["korvex", "korvex-pack", "korvex-info"];

const loaded = new Map();

// The module factory and the compiled code of one program, fetched once.
async function load(program) {
  if (!programs.includes(program)) throw new Error(`no program named ${program}`);
  if (!loaded.has(program)) {
    const base = new URL(`./${program}`, import.meta.url);
    loaded.set(
      program,
      Promise.all([
        import(`${base}.js`).then((m) => m.default),
        WebAssembly.compileStreaming(fetch(`${base}.wasm`)),
      ]),
    );
  }
  return loaded.get(program);
}

export async function ready() {
  await Promise.all(programs.map(load));
}

const workDirectory = "/work";

function writeFiles(fs, files) {
  for (const [name, bytes] of Object.entries(files)) {
    const parts = name.split("/").filter((part) => part !== "");
    let path = workDirectory;
    for (const part of parts.slice(0, -1)) {
      path += `/${part}`;
      if (!fs.analyzePath(path).exists) fs.mkdir(path);
    }
    fs.writeFile(`${workDirectory}/${parts.join("/")}`, bytes);
  }
}

// Every file below the working directory, by its name relative to it.
function readFiles(fs) {
  const files = {};
  const walk = (path, prefix) => {
    for (const entry of fs.readdir(path)) {
      if (entry === "." || entry === "..") continue;
      const full = `${path}/${entry}`;
      const mode = fs.stat(full).mode;
      if (fs.isDir(mode)) walk(full, `${prefix}${entry}/`);
      else if (fs.isFile(mode)) files[prefix + entry] = fs.readFile(full);
    }
  };
  walk(workDirectory, "");
  return files;
}

// Collects the bytes a program writes to one of its streams.
function sink() {
  const chunks = [];
  let current = new Uint8Array(65536);
  let used = 0;
  return {
    put(byte) {
      if (used === current.length) {
        chunks.push(current);
        current = new Uint8Array(current.length * 2);
        used = 0;
      }
      current[used++] = byte;
    },
    bytes() {
      const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0) + used);
      let at = 0;
      for (const chunk of chunks) {
        all.set(chunk, at);
        at += chunk.length;
      }
      all.set(current.subarray(0, used), at);
      return all;
    },
  };
}

// Resolves to {status, stdout, stderr, files}; files maps "dir/name" to bytes.
export async function run(program, args = [], files = {}) {
  const [factory, compiled] = await load(program);
  const stdout = sink();
  const stderr = sink();
  let status = null;
  const instance = await factory({
    noInitialRun: true,
    thisProgram: program,
    print() {},
    printErr() {},
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled, imports).then((made) => done(made, compiled));
      return {};
    },
    preRun: [
      (module) => {
        module.FS.init(
          () => null,
          (byte) => stdout.put(byte),
          (byte) => stderr.put(byte),
        );
      },
    ],
    quit(code, reason) {
      status = code;
      throw reason;
    },
  });
  const fs = instance.FS;
  fs.mkdir(workDirectory);
  fs.chdir(workDirectory);
  writeFiles(fs, files);
  const returned = instance.callMain(args.map(String));
  if (status === null) status = returned;
  return { status, stdout: stdout.bytes(), stderr: stderr.bytes(), files: readFiles(fs) };
}

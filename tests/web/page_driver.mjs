// The page in headless Chromium, served from its folder by a server of the
// caller's own on 127.0.0.1, for the browser test and the web benchmark.
// Extra bytes the page may fetch are served at the paths in `served`.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm", ".txt": "text/plain", ".svg": "image/svg+xml" };

function serve(root, served) {
  const server = http.createServer((request, response) => {
    if (served.has(request.url)) {
      response.writeHead(200, { "content-type": "application/octet-stream" });
      response.end(served.get(request.url));
      return;
    }
    const name = path.join(root, decodeURIComponent(new URL(request.url, "http://x").pathname).replace(/^\/$/, "/index.html"));
    if (!name.startsWith(path.resolve(root)) || !fs.existsSync(name)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": types[path.extname(name)] || "application/octet-stream" });
    response.end(fs.readFileSync(name));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The npm folder of the web build holds playwright-core and fflate.
export function npmModules(npm) {
  return createRequire(path.resolve(npm, "package.json"));
}

// Opens the page and waits until its programs are loaded; onPage sees the
// page before it loads, for its listeners.
export async function openPage({ web, npm, served = new Map(), onPage = () => {} }) {
  const { chromium } = npmModules(npm)("playwright-core");
  const server = await serve(path.resolve(web), served);
  const url = `http://127.0.0.1:${server.address().port}/`;
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: ["--disable-dev-shm-usage"] });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  onPage(page);
  const started = Date.now();
  await page.goto(url);
  await page.waitForSelector("#state[data-ready]", { timeout: 30000 });
  const readyAfter = Date.now() - started;
  return {
    page,
    url,
    readyAfter,
    async close() {
      await browser.close();
      server.close();
    },
  };
}

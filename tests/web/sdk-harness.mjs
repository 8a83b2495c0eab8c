// Pages for the page SDK's tests: a loopback server that serves a blank page
// on the import routes, the SDK's modules under /sdk/ and the shared table
// of bridge cases, plus ways to put a bridge under the SDK: the mock, or the
// real injected script over a stand-in for JUCE's backend.

import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { serveOnLoopback } from "./browser.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const sdkDir = path.resolve(here, "../../web/sdk");
export const casesPath = path.resolve(here, "../shared/bridge-cases.json");

export function startSdkServer() {
  return serveOnLoopback(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    try {
      if (url.pathname.startsWith("/sdk/") && /^\/sdk\/[a-z0-9-]+\.(js|json)$/.test(url.pathname)) {
        const body = await readFile(path.join(sdkDir, url.pathname.slice(5)));
        response.writeHead(200, { "content-type": "text/javascript; charset=utf-8", "cache-control": "no-store" });
        response.end(body);
        return;
      }
      if (url.pathname === "/cases.json") {
        response.writeHead(200, { "content-type": "application/json; charset=utf-8" });
        response.end(await readFile(casesPath));
        return;
      }
      response.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
      response.end('<!doctype html><html><head><meta charset="utf-8"><title>SDK test page</title></head><body><div id="handle" style="width:120px;height:40px;background:#888">drag</div></body></html>');
    } catch (error) {
      response.writeHead(404);
      response.end(String(error));
    }
  });
}

// Bridges the SDK can sit on. Each `setup` runs in the page after load and
// leaves window.__t with { sdk, session, control?, mock? }. The injected
// script is the one the SDK's package ships, installed as a page's own
// tests would install it.
export const bridges = {
  async mock(page, options = {}) {
    await page.evaluate(async (opts) => {
      const sdk = await import("/sdk/index.js");
      const { installMockBridge } = await import("/sdk/mock.js");
      const mock = installMockBridge({ signIn: "manual", ...opts });
      window.__t = { sdk, mock, session: mock.session, drop: (files) => mock.dropFiles(files) };
    }, options);
  },
  async script(page, options = {}) {
    await page.evaluate(
      async (opts) => {
        const sdk = await import("/sdk/index.js");
        const { installInjectedBridge, MockSession } = await import("/sdk/testing.js");
        const control = await installInjectedBridge(new MockSession(opts));
        // The editor stages the files, then sends their records.
        const drop = (files) => {
          const records = files.map((file) => control.session.stageFile(file));
          control.fire("vnNativeFileDrop", { files: records.filter((r) => r.ok), rejectedFileCount: records.filter((r) => !r.ok).length });
        };
        window.__t = { sdk, control, session: control.session, drop };
      },
      options,
    );
  },
};

export async function withSdkPage(browser, origin, bridge, options, body) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error));
    await page.goto(`${origin}/vst`);
    if (bridge) {
      await bridges[bridge](page, options);
    } else {
      await page.evaluate(async () => {
        window.__t = { sdk: await import("/sdk/index.js") };
      });
    }
    const result = await body(page);
    if (errors.length > 0) {
      throw new Error(`Uncaught page error: ${errors[0].stack || errors[0]}`);
    }
    return result;
  } finally {
    await context.close();
  }
}

/** The protocol's table of capabilities: flag -> { value, method } (method null where no bridge method is meant). */
export async function capabilityTable() {
  const text = await readFile(path.resolve(here, "../../docs/protocol.md"), "utf8");
  const rows = [...text.matchAll(/^\| `(\w+)` \| (true|false) \| [^|]+ \| (?:`(\w+)`|none[^|]*) \|$/gm)];
  return Object.fromEntries(rows.map(([, flag, value, method]) => [flag, { value, method: method ?? null }]));
}

// Test harness for the injected bridge script: a loopback page server, the
// system's Chromium driven by playwright-core, and a recording stand-in for
// JUCE's native-integration backend installed the way the editor's web view
// has it (before the bridge script runs).

import { readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));

export const scriptPath = path.resolve(here, "../../web/sdk/native-bridge.js");

export const placeholderValues = {
  __VN_BRIDGE_VERSION__: "0.1.0",
  __VN_PLUGIN_VERSION__: "1.2.0",
  __VN_RELEASE_TAG__: "vst-v1.2.0",
  __VN_HOST_KIND__: "vst3",
  __VN_PLATFORM__: "macos",
};

export const chromiumPath = process.env.VARNEL_CHROMIUM || "/usr/bin/chromium";

const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-quic",
  "--disable-sync",
];

export async function readBridgeScript() {
  return readFile(scriptPath, "utf8");
}

// Fills the placeholders textually, as the plug-in does.
export async function buildBridgeScript(values = placeholderValues) {
  let text = await readBridgeScript();
  for (const [placeholder, value] of Object.entries(values)) {
    text = text.split(placeholder).join(value);
  }
  return text;
}

/** Serves `handler` on a free loopback port; resolves with its origin and a close(). */
export async function serveOnLoopback(handler) {
  const server = http.createServer(handler);
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

export function startPageServer() {
  return serveOnLoopback((request, response) => {
    response.writeHead(200, {
      "content-type": "text/html; charset=utf-8",
      "cache-control": "no-store",
    });
    response.end("<!doctype html><html><head><title>Varnel test page</title></head><body></body></html>");
  });
}

export async function launchBrowser() {
  // A default launch gets a fresh temporary profile, removed on close.
  return chromium.launch({ executablePath: chromiumPath, args: chromiumArgs, timeout: 30000 });
}

// Runs in the page before the bridge script. `backend` is "recording" (the
// usual case), "missing" (no window.__JUCE__) or "empty" (window.__JUCE__
// without a backend). With `clock`, Date.now reads window.__fake.now so drag
// throttling can be tested without waiting.
function installFakeJuce({ backend, clock }) {
  const sent = [];
  const listeners = {};
  const fake = {
    sent,
    listeners,
    throwOn: {},
    info: [],
    now: 1700000000000,
    fire(name, payload) {
      for (const listener of (listeners[name] || []).slice()) {
        listener(payload);
      }
    },
    complete(promiseId, result) {
      fake.fire("__juce__complete", { promiseId, result });
    },
    diagnostics(type) {
      return sent
        .filter((entry) => entry.name === "vnWebViewDiagnostic")
        .map((entry) => entry.payload)
        .filter((payload) => type === undefined || payload.type === type);
    },
    invokes() {
      return sent.filter((entry) => entry.name === "__juce__invoke").map((entry) => entry.payload);
    },
  };
  window.__fake = fake;

  const originalInfo = console.info;
  console.info = function (...args) {
    fake.info.push(args);
    return originalInfo.apply(this, args);
  };

  if (clock) {
    Date.now = () => fake.now;
  }
  if (backend === "missing") {
    return;
  }
  if (backend === "empty") {
    window.__JUCE__ = {};
    return;
  }
  window.__JUCE__ = {
    backend: {
      emitEvent(name, payload) {
        if (Object.prototype.hasOwnProperty.call(fake.throwOn, name)) {
          throw fake.throwOn[name];
        }
        sent.push({ name, payload });
      },
      addEventListener(name, listener) {
        (listeners[name] = listeners[name] || []).push(listener);
      },
    },
  };
}

// Opens `pathname` in a fresh browser context with the fake backend and the
// bridge script injected `injections` times, runs `body(page)`, and always
// closes the context. Uncaught page errors fail the test unless allowed.
export async function withPage(browser, origin, pathname, options, body) {
  const {
    backend = "recording",
    clock = false,
    injections = 1,
    allowPageErrors = false,
    script,
  } = options;
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error));
    await page.addInitScript(installFakeJuce, { backend, clock });
    const bridgeScript = script ?? (await buildBridgeScript());
    for (let i = 0; i < injections; i += 1) {
      await page.addInitScript({ content: bridgeScript });
    }
    await page.goto(origin + pathname);
    const result = await body(page, pageErrors);
    if (!allowPageErrors && pageErrors.length > 0) {
      throw new Error(`Uncaught page error: ${pageErrors[0].stack || pageErrors[0]}`);
    }
    return result;
  } finally {
    await context.close();
  }
}

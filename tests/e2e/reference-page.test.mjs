// The reference page in a real browser engine, served by the reference
// server, with the plug-in's bridge script on top of a stand-in for the
// plug-in's native side. Checks what the page shows and, above all, what it
// reports back, since the end-to-end runs with the plug-in judge by those
// reports.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { buildBridgeScript, chromiumPath, launchBrowser, placeholderValues } from "../web/browser.mjs";
import { sleep } from "./harness.mjs";

const skip = !existsSync(chromiumPath) ? `no browser at ${chromiumPath}` : false;

async function bridgeScript() {
  return buildBridgeScript(placeholderValues);
}

// Runs in the page before the bridge script: JUCE's backend object, answering
// "vnBridgeCall" the way the plug-in's bridge session does. Calls to methods
// in `silent` stay unanswered until the test completes them.
function installPluginStandIn({ silent }) {
  const listeners = {};
  const fire = (name, payload) => (listeners[name] || []).slice().forEach((listener) => listener(payload));
  const held = [];
  const invokes = [];
  const capabilities = {
    localFileImport: true, nativeDroppedFiles: true, urlImport: true, dragOutArtifacts: true,
    revealArtifacts: false, exportArtifactsToFolder: false, renderAndUploadCurrentStemsMix: false,
    browserFileApis: true, browserDownloadAnchors: false, supabaseRealtime: false, externalBrowserAuth: true,
  };
  function answer(method, payload) {
    switch (method) {
      case "getBridgeHealth":
        return {
          ok: true, message: "Native bridge skeleton is available.", capabilities,
          version: "0.1.0", bridgeVersion: "0.1.0", pluginVersion: "1.2.0", releaseTag: "vst-v1.2.0",
          hostKind: "vst3", platform: "macos", architecture: "x64",
          vstUrl: "https://app.example.invalid/vst", manifestUrl: "https://app.example.invalid/vst/manifest.json",
        };
      case "getAuthState":
        return { loggedIn: false };
      case "logEvent":
        return { ok: true };
      case "openExternalUrl": {
        const url = String((payload && payload.url) || "").trim();
        if (!/^https?:\/\//i.test(url)) {
          return { ok: false, status: "error", method, message: "Only http and https URLs can be opened externally." };
        }
        return { ok: true, status: "opened", url };
      }
      default:
        return { status: "unsupported", method, message: `${method} is not implemented in this native skeleton yet.` };
    }
  }
  const complete = (invoke) =>
    fire("__juce__complete", { promiseId: invoke.resultId, result: answer(invoke.params[0], invoke.params[1]) });
  window.__pluginStandIn = {
    invokes,
    emit: fire,
    completeHeld() {
      held.splice(0).forEach(complete);
    },
  };
  window.__JUCE__ = {
    backend: {
      emitEvent(name, payload) {
        if (name !== "__juce__invoke") {
          return;
        }
        invokes.push(payload);
        if (silent.includes(payload.params[0])) {
          held.push(payload);
        } else {
          setTimeout(() => complete(payload), 5);
        }
      },
      addEventListener(name, listener) {
        (listeners[name] = listeners[name] || []).push(listener);
      },
    },
  };
}

describe("reference page", { skip }, () => {
  let server;
  let browser;
  let script;

  before(async () => {
    server = await startReferenceServer({ port: 0 });
    browser = await launchBrowser();
    script = await bridgeScript();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // Opens `pathname` at the editor's size, with or without the plug-in's
  // bridge, runs `body`, and closes the page whatever happens.
  async function withPage(pathname, { plugin = true, silent = [] }, body) {
    const context = await browser.newContext({ viewport: { width: 840, height: 600 } });
    try {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      if (plugin) {
        await page.addInitScript(installPluginStandIn, { silent });
        await page.addInitScript({ content: script });
      }
      const since = server.reports.length;
      await page.goto(server.url + pathname, { timeout: 15000 });
      const reports = () => server.reports.slice(since);
      const waitFor = (predicate, timeoutMs = 10000) => server.waitForReport(predicate, { since, timeoutMs });
      await body({ page, reports, waitFor });
      assert.deepEqual(errors, [], "uncaught errors in the page");
      assert.deepEqual(reports().filter((r) => r.kind === "page-error"), []);
    } finally {
      await context.close();
    }
  }

  test("without the plug-in's bridge it says so, reports it, and skips the self-test", async () => {
    await withPage("/vst?__vn_vst_start=5&selftest=1", { plugin: false }, async ({ page, reports, waitFor }) => {
      await waitFor((r) => r.kind === "selftest-skipped");
      assert.match(await page.textContent("#bridge-pill"), /bridge unavailable/);
      assert.match(await page.textContent("#health-message"), /bridge unavailable/);
      const loaded = reports().find((r) => r.kind === "page");
      assert.equal(loaded.bridge, false);
      assert.equal(loaded.startParam, "5");
      assert.equal(loaded.importRoute, true);
      assert.deepEqual(reports().filter((r) => r.kind === "call" || r.kind === "health"), []);
    });
  });

  test("the self-test reports each bridge call once, in order, with the plug-in's answers", async () => {
    await withPage("/studio/?__vn_vst_start=123&selftest=1", {}, async ({ page, reports, waitFor }) => {
      const done = await waitFor((r) => r.kind === "selftest-done");
      assert.deepEqual([done.calls, done.rejected, done.unanswered], [5, 0, 0]);

      const health = reports().filter((r) => r.kind === "health");
      assert.equal(health.length, 1);
      assert.equal(health[0].result.version, "0.1.0");

      const calls = reports().filter((r) => r.kind === "call");
      const expected = [
        ["getBridgeHealth", { ok: true, hostKind: "vst3" }],
        ["getAuthState", { loggedIn: false }],
        ["logEvent", { ok: true }],
        ["pollLogin", { status: "unsupported", method: "pollLogin" }],
        ["openExternalUrl", { ok: false, status: "error", method: "openExternalUrl" }],
      ];
      assert.deepEqual(calls.map((c) => c.method), expected.map(([method]) => method));
      for (const [i, [method, fields]] of expected.entries()) {
        for (const [key, value] of Object.entries(fields)) {
          assert.deepEqual(calls[i].result[key], value, `${method}.${key}`);
        }
      }
      const seqs = [...health, ...calls].map((r) => r.seq);
      assert.equal(new Set(seqs).size, seqs.length, `a call was reported twice: ${seqs}`);
      assert.deepEqual(reports().filter((r) => r.kind === "call-pending"), []);

      // What actually went to the plug-in.
      const invokes = await page.evaluate(() => window.__pluginStandIn.invokes.map((i) => [i.name, ...i.params]));
      assert.deepEqual(invokes.slice(-4), [
        ["vnBridgeCall", "getAuthState", {}],
        ["vnBridgeCall", "logEvent", {}],
        ["vnBridgeCall", "pollLogin", { deviceCode: "x" }],
        ["vnBridgeCall", "openExternalUrl", { url: "javascript:alert(1)" }],
      ]);

      assert.equal(await page.textContent('[data-field="hostKind"]'), "vst3");
      assert.equal(await page.textContent('[data-field="platform"]'), "macos");
      assert.equal(await page.locator("#capabilities li").count(), 11);
      assert.match(await page.textContent("#bridge-pill"), /0\.1\.0/);

      // Everything fits the editor's default size without page scrolling.
      const overflow = await page.evaluate(() => [
        document.documentElement.scrollWidth, document.documentElement.scrollHeight,
      ]);
      assert.ok(overflow[0] <= 840 && overflow[1] <= 600, `page is ${overflow.join(" x ")}`);
    });
  });

  test("native diagnostics are shown and reported with their detail", async () => {
    await withPage("/vst", {}, async ({ page, waitFor }) => {
      await waitFor((r) => r.kind === "health");
      const detail = { type: "native-import-drop-enabled", details: { enabled: true, source: "route" } };
      await page.evaluate((d) => window.__pluginStandIn.emit("vnNativeDiagnostic", d), detail);
      const reported = await waitFor((r) => r.kind === "native-diagnostic");
      assert.deepEqual(reported.detail, detail);
      assert.match(await page.textContent("#log"), /native-import-drop-enabled/);
    });
  });

  test("a call that never answers is reported pending without stalling the rest, and its late answer once", async () => {
    const query = "?selftest=1&pendingMs=300";
    await withPage(`/vst/${query}`, { silent: ["getAuthState"] }, async ({ page, reports, waitFor }) => {
      const done = await waitFor((r) => r.kind === "selftest-done");
      assert.equal(done.unanswered, 1);
      assert.equal((await waitFor((r) => r.kind === "call-pending")).method, "getAuthState");
      const answered = () => reports().filter((r) => r.kind === "call").map((r) => r.method);
      assert.deepEqual(answered(), ["getBridgeHealth", "logEvent", "pollLogin", "openExternalUrl"]);

      await page.evaluate(() => window.__pluginStandIn.completeHeld());
      const late = await waitFor((r) => r.kind === "call" && r.method === "getAuthState");
      assert.deepEqual(late.result, { loggedIn: false });
      await sleep(300);
      assert.equal(answered().filter((m) => m === "getAuthState").length, 1);
    });
  });

  test("the route panel follows pushState and hash changes and tells import routes apart", async () => {
    await withPage("/vst?__vn_vst_start=9", {}, async ({ page, waitFor }) => {
      const route = (pathname, reason, hash = "") =>
        waitFor((r) => r.kind === "route" && r.pathname === pathname && r.reason === reason && r.hash === hash, 5000);

      assert.equal((await route("/vst", "load")).importRoute, true);
      await page.click("#route-push-other");
      assert.equal((await route("/other", "pushState")).importRoute, false);
      assert.equal(await page.textContent("#route-import"), "no");
      await page.click("#route-hash-next");
      assert.equal((await route("/other", "hashchange", "#step-1")).importRoute, false);
      await page.click("#route-push-vst");
      assert.equal((await route("/vst", "pushState")).importRoute, true);
      assert.equal(await page.textContent("#route-import"), "yes");
      await page.goBack();
      assert.equal((await route("/other", "popstate", "#step-1")).importRoute, false);
    });
  });
});

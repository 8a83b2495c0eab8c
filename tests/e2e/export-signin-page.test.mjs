// The reference page's export and sign-in panels in a real browser engine,
// with the plug-in's bridge script over a stand-in for the plug-in's
// transfer and sign-in methods: what the page sends, in what order, what it
// does with failures, and what it reports.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { buildBridgeScript, chromiumPath, launchBrowser, placeholderValues } from "../web/browser.mjs";
import { sleep } from "./harness.mjs";

const skip = !existsSync(chromiumPath) ? `no browser at ${chromiumPath}` : false;

async function bridgeScript() {
  return buildBridgeScript({ ...placeholderValues, __VN_PLATFORM__: "linux" });
}

// Runs in the page before the bridge script. Records every call and answers
// the way the plug-in's session does; `faults` turns single answers into
// failures: { failChunk: index, drag: "declined", signIn: "expired" }.
function installStandIn(faults) {
  const listeners = {};
  const calls = [];
  const transfers = {};
  const signIn = { result: null };
  let nextId = 1;
  const id = () => String(nextId++).padStart(32, "0");
  function answer(method, payload) {
    switch (method) {
      case "getBridgeHealth":
        return { ok: true, version: "0.1.0", capabilities: {} };
      case "beginCachedArtifactWrite": {
        const transferId = id();
        transfers[transferId] = { name: payload.filename, chunks: [] };
        return { ok: true, transferId, fileName: payload.filename };
      }
      case "appendCachedArtifactChunk": {
        const transfer = transfers[payload.transferId];
        if (payload.chunkIndex === faults.failChunk) {
          return { ok: false, status: "error", method, message: "Could not write native drag-out chunk." };
        }
        transfer.chunks.push(payload.base64);
        const written = transfer.chunks.reduce((sum, b64) => sum + atob(b64).length, 0);
        return { ok: true, writtenBytes: written };
      }
      case "finishCachedArtifactWrite": {
        const transfer = transfers[payload.transferId];
        delete transfers[payload.transferId];
        const size = transfer.chunks.reduce((sum, b64) => sum + atob(b64).length, 0);
        return { ok: true, nativeFileId: id(), path: `/cache/${transfer.name}`, fileName: transfer.name, size };
      }
      case "cancelCachedArtifactWrite":
        delete transfers[payload.transferId];
        return { ok: true };
      case "beginDragOutArtifact":
        return faults.drag === "declined"
          ? { ok: false, status: "error", path: "/cache/x.wav", message: "The host did not accept the native drag-out request." }
          : { ok: true, status: "dragging", path: "/cache/x.wav" };
      case "beginExternalAuthCallback":
        return {
          ok: true, status: "listening", requestId: "r".repeat(32),
          redirectUri: `http://127.0.0.1:50123/varnel-vst/auth/callback?state=${"s".repeat(32)}&request_id=${"r".repeat(32)}`,
          state: "s".repeat(32), expiresAt: 1700000300000,
        };
      case "pollExternalAuthCallback":
        return signIn.result || { ok: false, status: "pending", requestId: payload.requestId, expiresAt: 1700000300000 };
      case "cancelExternalAuthCallback":
        return { ok: true };
      case "openExternalUrl":
        return { ok: true, status: "opened", url: payload.url };
      default:
        return { status: "unsupported", method, message: `${method} is not implemented in this native skeleton yet.` };
    }
  }
  window.__standIn = { calls, signIn, transfers };
  window.__JUCE__ = {
    backend: {
      emitEvent(name, payload) {
        if (name !== "__juce__invoke") {
          return;
        }
        const [method, body] = payload.params;
        calls.push([method, body]);
        const result = answer(method, body);
        setTimeout(() => (listeners.__juce__complete || []).forEach((l) => l({ promiseId: payload.resultId, result })), 2);
      },
      addEventListener(name, listener) {
        (listeners[name] = listeners[name] || []).push(listener);
      },
    },
  };
}

describe("export and sign-in panels", { skip }, () => {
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

  async function withPage(query, faults, body) {
    const context = await browser.newContext({ viewport: { width: 840, height: 600 } });
    try {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      await page.addInitScript(installStandIn, faults);
      await page.addInitScript({ content: script });
      const since = server.reports.length;
      await page.goto(`${server.url}/vst${query}`, { timeout: 15000 });
      const reports = () => server.reports.slice(since);
      const waitFor = (predicate, timeoutMs = 10000) => server.waitForReport(predicate, { since, timeoutMs });
      const calls = (method) =>
        page.evaluate((m) => window.__standIn.calls.filter(([name]) => !m || name === m).map(([, b]) => b), method);
      await body({ page, reports, waitFor, calls });
      assert.deepEqual(errors, [], "uncaught errors in the page");
      assert.deepEqual(reports().filter((r) => r.kind === "page-error"), []);
    } finally {
      await context.close();
    }
  }

  for (const [drag, shown, ok] of [["dragging", /dragging \/cache\/x\.wav/, true], ["declined", /did not accept/, false]]) {
    test(`an export streams a WAV in ordered 64 KiB chunks and the handle asks for the drag (${drag})`, async () => {
      await withPage("?autoExport=take.wav", { drag }, async ({ page, waitFor, calls }) => {
        const finished = await waitFor((r) => r.kind === "export-finished");
        const [begin] = await calls("beginCachedArtifactWrite");
        assert.deepEqual(begin, { filename: "take.wav", mimeType: "audio/wav", size: finished.sentBytes });

        const chunks = await calls("appendCachedArtifactChunk");
        assert.ok(chunks.length >= 3, `${chunks.length} chunks`);
        assert.deepEqual(chunks.map((c) => c.chunkIndex), chunks.map((_, i) => i));
        const decoded = chunks.map((c) => Buffer.from(c.base64, "base64"));
        assert.ok(decoded.slice(0, -1).every((b) => b.length === 64 * 1024));
        const bytes = Buffer.concat(decoded);

        // 1 s of 16-bit stereo at 44.1 kHz behind a correct RIFF header.
        assert.equal(bytes.length, 44 + 44100 * 4);
        assert.equal(bytes.toString("latin1", 0, 4) + bytes.toString("latin1", 8, 16), "RIFFWAVEfmt ");
        assert.deepEqual(
          [bytes.readUInt32LE(4), bytes.readUInt16LE(20), bytes.readUInt16LE(22), bytes.readUInt32LE(24), bytes.readUInt16LE(34), bytes.readUInt32LE(40)],
          [bytes.length - 8, 1, 2, 44100, 16, 44100 * 4],
        );
        assert.ok(bytes.readInt16LE(44 + 4 * 25) > 10000, "no tone in the data");
        assert.equal(finished.sha256, createHash("sha256").update(bytes).digest("hex"));
        assert.deepEqual(
          [finished.fileName, finished.path, finished.size],
          ["take.wav", "/cache/take.wav", bytes.length],
        );
        assert.equal(await page.textContent('[data-export="path"]'), "/cache/take.wav");

        await page.hover('[data-testid="drag-handle"]');
        await page.mouse.down();
        const reported = await waitFor((r) => r.kind === "drag-out");
        await page.mouse.up();
        assert.deepEqual(await calls("beginDragOutArtifact"), [{ nativeFileId: finished.nativeFileId }]);
        assert.equal(reported.result.ok, ok);
        assert.match(await page.textContent(".export-drag-status"), shown);
      });
    });
  }

  test("a chunk the plug-in refuses cancels the transfer and is shown", async () => {
    await withPage("?autoExport=take.wav", { failChunk: 1 }, async ({ page, waitFor, calls }) => {
      const failed = await waitFor((r) => r.kind === "export-failed");
      assert.match(failed.message, /Could not write native drag-out chunk\./);
      const methods = await page.evaluate(() => window.__standIn.calls.map(([m]) => m));
      // Chunk 2 is already on its way behind the refused chunk 1; nothing follows it but the cancel.
      assert.deepEqual(methods.filter((m) => /Cached/.test(m)), [
        "beginCachedArtifactWrite", "appendCachedArtifactChunk", "appendCachedArtifactChunk", "appendCachedArtifactChunk",
        "cancelCachedArtifactWrite",
      ]);
      const [cancel] = await calls("cancelCachedArtifactWrite");
      assert.deepEqual(cancel, { transferId: "1".padStart(32, "0") });
      assert.match(await page.textContent('[data-panel="export"] [data-panel-status]'), /Could not write/);
      // Pressing the handle without a finished file asks the plug-in for nothing.
      await page.hover('[data-testid="drag-handle"]');
      await page.mouse.down();
      await page.mouse.up();
      assert.deepEqual(await calls("beginDragOutArtifact"), []);
    });
  });

  test("sign-in opens the mock identity page, polls until the callback arrives, then stops", async () => {
    await withPage("?autoSignIn=1&signInPollMs=50", {}, async ({ page, waitFor, calls }) => {
      const started = await waitFor((r) => r.kind === "sign-in-started");
      const [opened] = await calls("openExternalUrl");
      assert.equal(opened.url, started.identityUrl);

      // Play the user's browser against the real server route.
      const response = await fetch(opened.url, { redirect: "manual" });
      assert.equal(response.status, 302);
      const callbackUrl = response.headers.get("location");
      assert.match(callbackUrl, /^http:\/\/127\.0\.0\.1:50123\/varnel-vst\/auth\/callback\?state=s{32}&request_id=r{32}&code=[0-9a-f]{32}&state=s{32}$/);

      await sleep(200);
      const pending = await calls("pollExternalAuthCallback");
      assert.ok(pending.length >= 2, "the page is not polling");
      assert.ok(pending.every((p) => p.requestId === "r".repeat(32)));
      await page.evaluate((url) => {
        window.__standIn.signIn.result = { ok: true, status: "received", requestId: "r".repeat(32), expiresAt: 1, callbackUrl: url };
      }, callbackUrl);

      assert.equal((await waitFor((r) => r.kind === "sign-in-callback")).callbackUrl, callbackUrl);
      assert.equal(await page.textContent('[data-signin="callbackUrl"]'), callbackUrl);
      const polls = (await calls("pollExternalAuthCallback")).length;
      await sleep(200);
      assert.equal((await calls("pollExternalAuthCallback")).length, polls, "polling went on after the callback");
    });
  });

  for (const ending of ["expired", "cancel"]) {
    test(`sign-in stops polling when it ${ending === "cancel" ? "is cancelled" : "expires"}`, async () => {
      await withPage("?autoSignIn=1&signInPollMs=50", {}, async ({ page, waitFor, calls }) => {
        await waitFor((r) => r.kind === "sign-in-started");
        await sleep(150);
        let kind = "sign-in-cancelled";
        if (ending === "cancel") {
          await page.click(".signin-cancel");
          assert.deepEqual(await calls("cancelExternalAuthCallback"), [{ requestId: "r".repeat(32) }]);
        } else {
          kind = "sign-in-ended";
          await page.evaluate(() => {
            window.__standIn.signIn.result = {
              ok: false, status: "expired", requestId: "r".repeat(32), expiresAt: 1, message: "Browser sign-in timed out.",
            };
          });
        }
        const ended = await waitFor((r) => r.kind === kind);
        if (ending === "expired") {
          assert.equal(ended.message, "Browser sign-in timed out.");
        }
        const polls = (await calls("pollExternalAuthCallback")).length;
        await sleep(200);
        assert.equal((await calls("pollExternalAuthCallback")).length, polls, "polling went on");
        assert.equal(await page.isDisabled(".signin-start"), false);
      });
    });
  }
});

// The built Standalone plug-in on a virtual display, loading the reference
// page from the loopback server: the bridge end to end, the offline fallback
// for an app that does not answer, and no web-view process left behind even
// when the plug-in's process is killed. Skipped until the Standalone is built.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { Harness, imageStats, isAlive, readProcess, sleep, standalonePath } from "./harness.mjs";
import { useStandaloneFixture } from "./standalone-fixture.mjs";

const skip = existsSync(standalonePath) ? false : `no Standalone build at ${standalonePath}`;

describe("Standalone plug-in with the reference page", { skip }, () => {
  const standalone = useStandaloneFixture({ name: "standalone" });
  const { harness, launch, stop } = standalone;

  test("the page's self-test goes through the plug-in's bridge: one answer per call, the unsafe URL refused", { timeout: 90000 }, async () => {
    const since = standalone.server.reports.length;
    const app = launch("?selftest=1");
    try {
      const done = await standalone.server.waitForReport((r) => r.kind === "selftest-done", { since, timeoutMs: 45000 });
      assert.deepEqual([done.calls, done.rejected, done.unanswered], [5, 0, 0]);
      const reports = standalone.server.reports.slice(since);

      const page = reports.find((r) => r.kind === "page");
      assert.equal(page.bridge, true);
      assert.match(page.startParam, /^\d{13}$/, "the start parameter is a millisecond time");
      assert.match(page.userAgent, /VarnelVST\/0\.1\.0/);

      const health = reports.find((r) => r.kind === "health");
      assert.equal(health.result.ok, true);
      assert.equal(health.result.version, "0.1.0");

      const calls = reports.filter((r) => r.kind === "call");
      assert.deepEqual(calls.map((c) => c.method), ["getBridgeHealth", "getAuthState", "logEvent", "pollLogin", "openExternalUrl"]);
      assert.deepEqual(calls[1].result, { loggedIn: false });
      assert.deepEqual(calls[2].result, { ok: true });
      assert.deepEqual(calls[3].result, {
        status: "unsupported",
        method: "pollLogin",
        message: "pollLogin is not implemented in this native skeleton yet.",
      });
      assert.deepEqual(calls[4].result, {
        ok: false,
        status: "error",
        method: "openExternalUrl",
        message: "Only http and https URLs can be opened externally.",
      });
      const seqs = [health, ...calls].map((r) => r.seq);
      assert.equal(new Set(seqs).size, seqs.length, `a call was reported twice: ${seqs}`);

      await app.waitForLine(/^\[VarnelVST\] Bridge call pollLogin$/, 5000, { stream: "stderr" });
      await app.waitForLine(/^\[VarnelVST\] Bridge openExternalUrl rejected \{url=javascript:alert\(1\)\}$/, 5000);
      assert.doesNotMatch(app.output("stderr"), /openExternalUrl result/, "an unsafe URL reached the launcher");

      // The dark page is on screen, not a blank view or an error page.
      const shot = await standalone.display.screenshot(path.join(standalone.shots, "selftest.png"));
      assert.ok((await imageStats(harness, shot)).mean < 0.35, "the screen does not show the dark page");
    } finally {
      await stop(app);
    }
  });

  test("a hosted app that does not answer is replaced by the offline page after 10 s", { timeout: 60000 }, async () => {
    standalone.server.setHold(60000);
    const app = launch("");
    try {
      const started = await app.waitForLine(/^\[VarnelVST\] WebView goToHostedUrl: http:\/\/127\.0\.0\.1:/, 20000);
      const fallback = await app.waitForLine(
        /^\[VarnelVST\] WebView offlineFallbackLoading: No WebView load callback after 10 seconds\./,
        20000,
      );
      const waited = fallback.at - started.at;
      assert.ok(waited >= 9500 && waited < 13000, `fallback after ${waited} ms`);
      await app.waitForLine(/^\[VarnelVST\] WebView offlineFallbackFinished: data:text\/html/, 10000);
    } finally {
      await stop(app);
    }
  });

  test(
    "an unreachable hosted app is replaced by the offline page 3 s after the network error",
    { timeout: 60000 },
    async () => {
      standalone.server.setDown(true);
      const app = launch("");
      try {
        const error = await app.waitForLine(/^\[VarnelVST\] WebView pageLoadHadNetworkError: /, 20000);
        const fallback = await app.waitForLine(/^\[VarnelVST\] WebView offlineFallbackLoading: /, 10000);
        const waited = fallback.at - error.at;
        assert.ok(waited >= 2500 && waited < 5000, `fallback ${waited} ms after the error`);
      } finally {
        await stop(app);
      }
    },
  );

  test("killing the plug-in's process ends every web-view process it started, without help", { timeout: 60000 }, async () => {
    // Its own harness, so its cleanup can be checked apart from the display's.
    const crash = new Harness({ name: "standalone-crash" });
    try {
      const since = standalone.server.reports.length;
      const app = launch("", { owner: crash });
      await standalone.server.waitForReport((r) => r.kind === "health", { since, timeoutMs: 45000 });
      const children = app.descendants().map((pid) => ({ pid, startTime: readProcess(pid)?.startTime }));
      assert.ok(children.length > 0, "the web view runs no child process");

      app.kill("SIGKILL");
      await app.exited;

      // The children must notice on their own that their host is gone.
      const deadline = Date.now() + 5000;
      let running = children;
      while (Date.now() < deadline) {
        running = children.filter(({ pid, startTime }) => isAlive(pid, startTime));
        if (running.length === 0) {
          break;
        }
        await sleep(100);
      }
      assert.deepEqual(running.map(({ pid }) => readProcess(pid)?.comm ?? pid), [], "web-view processes outlived their host by 5 s");

      const { survivors } = await crash.cleanup();
      assert.deepEqual(survivors, []);
      for (const { pid, startTime } of children) {
        assert.ok(!isAlive(pid, startTime), `web-view process ${pid} outlived cleanup`);
      }
    } finally {
      await crash.cleanup();
    }
  });
});

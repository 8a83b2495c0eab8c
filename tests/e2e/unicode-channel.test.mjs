// Text that is not ASCII crosses the plug-in's channel to its web view whole,
// both ways: page calls carrying accented, CJK and emoji text, line and
// paragraph separators, what JSON and a script's literal escape (quotes,
// backslashes, "</script>", control characters) and 100 KB strings are each
// answered once with the text intact (a NUL or half of a surrogate pair, which
// no text of the plug-in can hold, as U+FFFD), an export named in several scripts lands on disk under exactly
// that name, and WebKit's own load errors (whose texts carry curly quotes)
// bring the offline page after the short network-error delay, not the 10 s
// one. Skipped until the Standalone is built.

import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import path from "node:path";
import { describe, test } from "node:test";

import { standalonePath } from "./harness.mjs";
import { useStandaloneFixture } from "./standalone-fixture.mjs";

const skip = existsSync(standalonePath) ? false : `no Standalone build at ${standalonePath}`;

describe("Standalone plug-in: text that is not ASCII between the plug-in and its web view", { skip }, () => {
  const standalone = useStandaloneFixture({ name: "unicode-channel" });
  const { stop } = standalone;
  const launch = (url) => standalone.launchInPrivateHome(url);

  test("calls and answers carry accented, CJK, emoji, separator, escaped and 100 KB texts whole, each answered once", { timeout: 120000 }, async () => {
    const since = standalone.server.reports.length;
    const { app, cacheDir, openedFile } = launch(`${standalone.server.url}/vst?unicode=1`);
    try {
      const done = await standalone.server
        .waitForReport((r) => r.kind === "unicode-done", { since, timeoutMs: 60000 })
        .catch((error) => {
          throw new Error(`${error.message}\n${app.tail(25)}`);
        });
      assert.equal(done.error, undefined, done.error);

      for (const echo of done.echoes) {
        assert.deepEqual(echo.logged, { ok: true }, `logEvent with ${echo.key} text`);
        assert.ok(echo.echoed, `the ${echo.key} method name came back as ${echo.echoLength} UTF-16 units`);
      }
      assert.deepEqual(done.completionCounts, done.echoes.map(() => 1), "a call was answered other than once");

      for (const { key, sent, result } of done.urls) {
        assert.equal(result.url, sent, `openExternalUrl with ${key} text`);
        assert.equal(result.ok, true, JSON.stringify(result));
      }
      // Each address is handed to a browser process of its own, which may record it before an earlier one's.
      const opened = readFileSync(openedFile, "utf8").trim().split("\n").sort();
      assert.deepEqual(opened, done.urls.map((u) => u.sent).sort(), "the browser was asked to open other addresses");

      const { begun, appended, finished } = done.exported;
      assert.equal(begun.ok, true, JSON.stringify(begun));
      assert.equal(begun.fileName, done.exportName);
      assert.equal(appended.ok, true, JSON.stringify(appended));
      assert.equal(finished.ok, true, JSON.stringify(finished));
      assert.equal(finished.fileName, done.exportName);
      assert.deepEqual(readdirSync(cacheDir), [done.exportName]);
      assert.equal(readFileSync(path.join(cacheDir, done.exportName), "utf8"), done.exportText);

      // The log names the call with its text, not a mangled one.
      await app.waitForLine(/^\[VarnelVST\] Bridge call beginCachedArtifactWrite \{filename=café 例 🎚️\.wav, /, 5000);
    } finally {
      await stop(app);
    }
  });

  /** A loopback port that refuses connections: one just given up by a listener. */
  async function refusedPort() {
    const server = createServer();
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    return port;
  }

  // WebKit reports both failures at once; the offline page then follows the
  // 3 s network-error delay. The margin allows for a loaded machine while
  // staying well short of the 10 s no-callback timer. (Not port 9: WebKit
  // drops loads to the ports browsers restrict without any report, and the
  // 10 s timer covers those.)
  const unreachable = [
    { name: "an unresolvable host", url: async () => "http://varnel-test.invalid/vst", details: /^Error resolving “varnel-test\.invalid”: / },
    { name: "a refused port", url: async () => `http://127.0.0.1:${await refusedPort()}/vst`, details: /127\.0\.0\.1.*refused/i },
  ];

  for (const { name, url, details } of unreachable) {
    test(`${name} brings the offline page after the network-error delay, its error text intact`, { timeout: 60000 }, async () => {
      const { app } = launch(await url());
      try {
        const started = await app.waitForLine(/^\[VarnelVST\] WebView goToHostedUrl: /, 20000);
        const error = await app.waitForLine(/^\[VarnelVST\] WebView pageLoadHadNetworkError: (.*)$/, 8000);
        assert.match(error.match[1], details);
        const fallback = await app.waitForLine(/^\[VarnelVST\] WebView offlineFallbackLoading: (.*)$/, 9000, { since: error.index });
        assert.equal(fallback.match[1], error.match[1], "the offline page's details are not the load error");
        const delay = fallback.at - started.at;
        assert.ok(delay >= 2900 && delay < 8000, `the offline page came ${delay} ms after the navigation`);
        await app.waitForLine(/^\[VarnelVST\] WebView offlineFallbackFinished: data:text\/html/, 10000, { since: fallback.index });
      } finally {
        await stop(app);
      }
    });
  }
});

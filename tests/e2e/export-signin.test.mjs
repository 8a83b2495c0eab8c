// The built Standalone plug-in on a virtual display with the reference page:
// a file streamed by the page lands in the drag-out cache with the exact
// bytes, a second one under the same name gets a numbered name, the drag
// handle reaches the native drag-out (which never comes back to the page as a
// dropped file), and browser sign-in completes through
// the loopback listener with this test playing the user's browser. Each run
// gets its own HOME, so nothing is written into the real one, and a stand-in
// xdg-open first on PATH records the URL the plug-in asks to open.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { sleep, standalonePath, waitFor } from "./harness.mjs";
import { useStandaloneFixture } from "./standalone-fixture.mjs";

const skip = existsSync(standalonePath) ? false : `no Standalone build at ${standalonePath}`;

describe("Standalone plug-in: export, drag-out and browser sign-in", { skip }, () => {
  const standalone = useStandaloneFixture({ name: "export-signin" });
  const { harness, stop } = standalone;
  // Starts the plug-in on /vst plus `query` with a private HOME and the recording xdg-open.
  const launch = (query) => standalone.launchInPrivateHome(`${standalone.server.url}/vst${query}`);

  // The next report of one of `kinds`; a failure report ends the wait with
  // its message instead of a time-out.
  async function nextReport(since, kinds, failureKinds, timeoutMs) {
    const report = await standalone.server.waitForReport(
      (r) => kinds.includes(r.kind) || failureKinds.includes(r.kind),
      { since, timeoutMs },
    );
    assert.ok(kinds.includes(report.kind), `${report.kind}: ${report.message ?? JSON.stringify(report)}`);
    return report;
  }

  async function xdotool(...args) {
    const result = await harness.run("xdotool", args, { env: standalone.display.env, timeoutMs: 10000 });
    assert.equal(result.code, 0, `xdotool ${args.join(" ")}: ${result.stderr}`);
    return result.stdout;
  }

  test("exported files land in the drag-out cache with the exact bytes, a repeated name numbered", { timeout: 120000 }, async () => {
    const since = standalone.server.reports.length;
    const { app, cacheDir } = launch("?autoExport=take.wav&autoExportCount=2");
    try {
      const first = await nextReport(since, ["export-finished"], ["export-failed"], 60000);
      const second = await nextReport(standalone.server.reports.indexOf(first) + 1, ["export-finished"], ["export-failed"], 30000);

      assert.deepEqual([first.fileName, second.fileName], ["take.wav", "take 1.wav"]);
      assert.notEqual(first.nativeFileId, second.nativeFileId);
      for (const exported of [first, second]) {
        assert.equal(exported.path, path.join(cacheDir, exported.fileName));
        const bytes = readFileSync(exported.path);
        assert.equal(bytes.length, exported.sentBytes);
        assert.equal(exported.size, exported.sentBytes);
        assert.equal(createHash("sha256").update(bytes).digest("hex"), exported.sha256, `${exported.fileName} differs`);
        assert.equal(bytes.toString("latin1", 0, 4), "RIFF");
      }
      assert.deepEqual(readdirSync(cacheDir).sort(), ["take 1.wav", "take.wav"], "staging files were left behind");
      await app.waitForLine(/^\[VarnelVST\] Bridge call beginCachedArtifactWrite \{filename=take\.wav, size=\d+\}$/, 5000);
    } finally {
      await stop(app);
    }
  });

  test("pressing the drag handle with the real mouse asks the plug-in for the native drag", { timeout: 120000 }, async (t) => {
    const since = standalone.server.reports.length;
    const { app } = launch("?autoExport=drag.wav&probePointer=1");
    try {
      const exported = await nextReport(since, ["export-finished"], ["export-failed"], 60000);

      // Map screen to page coordinates: move the mouse over the window and
      // read back where the page saw it.
      // The plug-in's top-level window is the largest one of that name.
      const ids = (await xdotool("search", "--onlyvisible", "--name", "^Varnel$")).trim().split(/\s+/);
      const windows = [];
      for (const id of ids) {
        const shell = Object.fromEntries(
          (await xdotool("getwindowgeometry", "--shell", id)).trim().split("\n").map((line) => line.split("=")),
        );
        windows.push(["X", "Y", "WIDTH", "HEIGHT"].map((key) => Number(shell[key])));
      }
      const [wx, wy, ww, wh] = windows.sort((a, b) => b[2] * b[3] - a[2] * a[3])[0];
      const probeAt = standalone.server.reports.length;
      const probeX = Math.round(wx + ww / 2);
      const probeY = Math.round(wy + wh / 2);
      await xdotool("mousemove", String(probeX - 1), String(probeY - 1));
      await xdotool("mousemove", String(probeX), String(probeY));
      const probe = await waitFor(
        () => standalone.server.reports.slice(probeAt).findLast((r) => r.kind === "pointer-probe"),
        { timeoutMs: 10000, what: "the page to see the mouse" },
      );
      await sleep(200);
      const last = standalone.server.reports.slice(probeAt).findLast((r) => r.kind === "pointer-probe");
      const offsetX = probeX - last.clientX;
      const offsetY = probeY - last.clientY;
      assert.ok(probe.handle.width > 0, "the drag handle is not laid out");
      const handleX = Math.round(offsetX + last.handle.left + last.handle.width / 2);
      const handleY = Math.round(offsetY + last.handle.top + last.handle.height / 2);

      const pressAt = standalone.server.reports.length;
      await xdotool("mousemove", String(handleX), String(handleY));
      await xdotool("mousedown", "1");
      const dragOut = (timeoutMs) =>
        standalone.server.waitForReport((r) => r.kind === "drag-out", { since: pressAt, timeoutMs });
      // The answer normally comes while the button is held; should a started
      // drag hold it back until release, it is awaited again after mouseup.
      let reported = null;
      try {
        reported = await dragOut(10000).catch(() => null);
        for (let step = 1; step <= 4; step += 1) {
          await xdotool("mousemove", String(handleX + step * 20), String(handleY + step * 10));
          await sleep(50);
        }
      } finally {
        await xdotool("mouseup", "1");
      }
      reported ??= await dragOut(10000);

      // Whether the window system lets the drag start is up to it; the answer
      // must be one of the two the plug-in gives for a staged file.
      const { result } = reported;
      t.diagnostic(`beginDragOutArtifact answered ${JSON.stringify(result)}`);
      if (result.ok === true) {
        assert.deepEqual(result, { ok: true, status: "dragging", path: exported.path });
      } else {
        assert.deepEqual(result, {
          ok: false,
          status: "error",
          path: exported.path,
          message: "The host did not accept the native drag-out request.",
        });
      }
      await app.waitForLine(
        new RegExp(`^\\[VarnelVST\\] Bridge call beginDragOutArtifact \\{nativeFileId=${exported.nativeFileId}, artifactId=\\}$`),
        5000,
      );

      // The drag was released inside the plug-in's own window, over a page on an
      // import route: the plug-in's own export must never come back as an import.
      await sleep(2000);
      const droppedBack = standalone.server.reports.slice(pressAt).filter((r) => r.kind === "native-file-drop");
      assert.deepEqual(droppedBack, [], "the drag-out reached the page as a dropped file");
      assert.equal(
        app.lines.find((line) => /^\[VarnelVST\] Emitting staged native file drop/.test(line.text))?.text,
        undefined,
        "the plug-in staged its own drag-out as a drop",
      );
    } finally {
      await stop(app);
    }
  });

  test("browser sign-in: the plug-in opens the identity page, the browser returns to the loopback listener, the page gets the callback", { timeout: 120000 }, async () => {
    const since = standalone.server.reports.length;
    const { app, openedFile } = launch("?autoSignIn=1");
    try {
      const started = await nextReport(since, ["sign-in-started"], ["sign-in-ended"], 60000);
      assert.match(
        started.redirectUri,
        /^http:\/\/127\.0\.0\.1:\d+\/varnel-vst\/auth\/callback\?state=[0-9a-f]{32}&request_id=[0-9a-f]{32}$/,
      );
      assert.match(started.requestId, /^[0-9a-f]{32}$/);

      // The plug-in handed the identity page to the system's browser opener.
      const opened = await waitFor(
        () => (existsSync(openedFile) ? readFileSync(openedFile, "utf8").split("\n").filter(Boolean) : null)?.at(0),
        { timeoutMs: 10000, what: "xdg-open to be run" },
      );
      assert.equal(opened, started.identityUrl);
      // The query (which carries the state) stays out of the result log line.
      await app.waitForLine(
        /^\[VarnelVST\] Bridge openExternalUrl result \{url=http:\/\/127\.0\.0\.1:\d+\/mock-identity, ok=true, launcher=URL\}$/,
        5000,
      );

      // The user's browser: the identity page redirects to the listener.
      const response = await fetch(opened);
      const text = await response.text();
      assert.equal(response.status, 200, text);
      assert.match(text, /Signed in/);
      assert.match(text, /You can return to Varnel\./);
      assert.ok(response.url.startsWith(started.redirectUri + "&code="), response.url);

      const received = await nextReport(since, ["sign-in-callback"], ["sign-in-ended"], 15000);
      assert.equal(received.callbackUrl, response.url);
      assert.equal(received.requestId, started.requestId);
      // One-time: the listener is gone once the callback is accepted.
      await assert.rejects(fetch(response.url, { signal: AbortSignal.timeout(3000) }));
    } finally {
      await stop(app);
    }
  });
});

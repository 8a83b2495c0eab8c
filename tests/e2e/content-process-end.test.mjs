// The web view's processes killed under the built Standalone on the
// reference page: the page's content process (WebKitWebProcess) after the
// load, while the page reads a dropped file and while it exports, and the
// web view's own process. Each time the plug-in loads the page again through
// its normal path (a new start parameter), the bridge answers the new page,
// and no answer meant for the dead page reaches it (the page reports any
// answer it did not ask for, see ?home=1); a second end within a minute shows
// the offline page, whose Retry brings the page back. The plug-in's process
// lives throughout and quits cleanly. Skipped until the Standalone is built.

import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { standalonePath, waitFor } from "./harness.mjs";
import { findRetryButton } from "./screen-image.mjs";
import { useStandaloneFixture } from "./standalone-fixture.mjs";
import { buildDragTool, startDrag } from "./xdnd-tool.mjs";

const skip = existsSync(standalonePath) ? false : `no Standalone build at ${standalonePath}`;

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0");
  } catch {
    return [];
  }
}

/** Ends the page's content process as a crash would; returns the count of output lines before that. */
function killContentProcess(app) {
  const pids = app.webContentProcesses();
  assert.ok(pids.length > 0, "the web view runs no content process");
  const lines = app.lines.length;
  for (const pid of pids) {
    process.kill(pid, "SIGKILL");
  }
  return lines;
}

describe("the web view's processes killed under the Standalone", { skip }, () => {
  const standalone = useStandaloneFixture({ name: "content-process-end" });
  const { harness, launch, quit } = standalone;
  const server = () => standalone.server;
  let work;
  let dragTool;

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), "varnel-content-end-"));
    dragTool = await buildDragTool(harness, work);
  });
  after(() => {
    if (work) {
      rmSync(work, { recursive: true, force: true });
    }
  });

  // The page at `startParam` (the first one when null) has loaded with the
  // bridge and had its health call answered; resolves with its start parameter.
  async function pageAnswers(since, startParam = null) {
    const page = await server().waitForReport(
      (r) => r.kind === "page" && (startParam === null || r.startParam === startParam),
      { since, timeoutMs: 45000 },
    );
    assert.equal(page.bridge, true, "the page has no bridge");
    const health = await server().waitForReport((r) => r.kind === "health" && r.href === page.href, { since, timeoutMs: 30000 });
    assert.equal(health.result.ok, true);
    return page.startParam;
  }

  // After the content process ended (output lines from `lines` on): the log
  // says why, the page loads again with a new start parameter and is answered.
  async function expectPageBack(app, lines, previousStart, reason = "crashed") {
    const reports = server().reports.length;
    await app.waitForLine(new RegExp(`^\\[VarnelVST\\] WebView webContentProcessTerminated: ${reason}$`), 10000, { since: lines });
    const loading = await app.waitForLine(/^\[VarnelVST\] WebView goToHostedUrl: \S+[?&]__vn_vst_start=(\d+)$/, 10000, { since: lines });
    const start = loading.match[1];
    assert.notEqual(start, previousStart, "the page was loaded again without a new start parameter");
    await pageAnswers(reports, start);
    assert.ok(app.running, "the plug-in's process died");
    return { start, loading };
  }

  function expectNoStrayAnswers(since) {
    const stray = server().reports.slice(since).filter((r) => r.kind === "stray-completion");
    assert.deepEqual(stray, [], "a page got an answer it did not ask for");
  }

  test("killed after the load, the page comes back; killed again within a minute, the offline page shows and Retry brings the page back", { timeout: 120000 }, async () => {
    const before = harness.ownedPids();
    const since = server().reports.length;
    const app = launch("?home=1");
    const first = await pageAnswers(since);

    const { start: second, loading } = await expectPageBack(app, killContentProcess(app), first);

    const lines = killContentProcess(app);
    await app.waitForLine(/^\[VarnelVST\] WebView webContentProcessTerminated: crashed$/, 10000, { since: lines });
    await app.waitForLine(
      /^\[VarnelVST\] WebView offlineFallbackLoading: The Varnel page stopped twice within a minute \(crashed\), so it was not loaded again\.$/,
      10000,
      { since: lines },
    );
    await app.waitForLine(/^\[VarnelVST\] WebView offlineFallbackFinished: data:text\/html/, 15000, { since: lines });
    assert.ok(!app.lines.slice(lines).some((line) => /goToHostedUrl/.test(line.text)), "the page was loaded a third time");

    const { x, y } = await findRetryButton(standalone.display, standalone.shots, { name: "stopped-twice" });
    const retried = app.lines.length;
    const reports = server().reports.length;
    const click = await harness.run("xdotool", ["mousemove", String(x), String(y), "click", "1"], { env: standalone.display.env, timeoutMs: 10000 });
    assert.equal(click.code, 0, click.stderr);
    // Retry leads back to the page that stopped.
    const target = loading.text.slice(loading.text.indexOf("http"));
    const aboutToLoad = await app.waitForLine(/^\[VarnelVST\] WebView pageAboutToLoad: (\S+)$/, 15000, { since: retried });
    assert.equal(aboutToLoad.match[1], target);
    await pageAnswers(reports, second);

    expectNoStrayAnswers(since);
    await quit(app, before);
  });

  test("killed while the page reads a dropped file, the page comes back and the file is whole and can be dropped again", { timeout: 150000 }, async () => {
    // Large enough that reading it (1 MiB a call) takes seconds.
    const bytes = randomBytes(48 * 1048576);
    const dropped = { file: path.join(work, "long take é.wav"), sha256: sha256(bytes) };
    writeFileSync(dropped.file, bytes);

    const before = harness.ownedPids();
    const since = server().reports.length;
    const app = launch("?home=1");
    const first = await pageAnswers(since);
    await app.waitForLine(/^\[VarnelVST\] WebView scriptDiagnostic: native-import-drop-route/, 10000);

    const drop = await startDrag(harness, dragTool, standalone.display, [dropped.file], "topmost").drop();
    assert.equal(drop.code, 0, drop.output);
    await app.waitForLine(/^\[VarnelVST\] Bridge call readDroppedFileChunk \{fileId=\w+, offset=([4-9]\d{6}|\d{8,})/, 30000);
    const { start } = await expectPageBack(app, killContentProcess(app), first);
    assert.ok(!server().reports.slice(since).some((r) => r.kind === "import-file-read"), "the read finished before the kill");
    assert.equal(sha256(readFileSync(dropped.file)), dropped.sha256, "the dropped file changed");

    // The new page takes the same file again and reads every byte.
    const reports = server().reports.length;
    const again = await startDrag(harness, dragTool, standalone.display, [dropped.file], "topmost").drop();
    assert.equal(again.code, 0, again.output);
    const read = await server().waitForReport((r) => r.kind === "import-file-read" || r.kind === "import-file-error", { since: reports, timeoutMs: 60000 });
    assert.equal(read.kind, "import-file-read", read.message);
    assert.equal(read.sha256, dropped.sha256);
    assert.ok(read.href.includes(`__vn_vst_start=${start}`));

    expectNoStrayAnswers(since);
    await quit(app, before);
  });

  test("killed during an export, the page comes back, the unfinished file is gone and the next export lands whole", { timeout: 150000 }, async () => {
    const before = harness.ownedPids();
    const since = server().reports.length;
    // Two minutes of sound: hundreds of 64 KiB chunks.
    const { app, cacheDir } = standalone.launchInPrivateHome(`${server().url}/vst?home=1&autoExport=long.wav&autoExportSeconds=120`);
    const first = await pageAnswers(since);

    await app.waitForLine(/^\[VarnelVST\] Bridge call appendCachedArtifactChunk \{transferId=\w+, chunkIndex=([2-9]\d|\d{3,})\}$/, 60000);
    const unfinished = readdirSync(cacheDir).filter((name) => name.endsWith(".part"));
    assert.equal(unfinished.length, 1, `partial files: ${unfinished}`);
    const { start } = await expectPageBack(app, killContentProcess(app), first);
    for (const name of unfinished) {
      assert.ok(!existsSync(path.join(cacheDir, name)), `${name} was left in the drag-out folder`);
    }

    // The new page exports again (same address, same request) and the file lands whole.
    const exported = await server().waitForReport(
      (r) => (r.kind === "export-finished" || r.kind === "export-failed") && r.href.includes(`__vn_vst_start=${start}`),
      { since, timeoutMs: 60000 },
    );
    assert.equal(exported.kind, "export-finished", exported.message);
    assert.equal(exported.fileName, "long.wav");
    assert.equal(sha256(readFileSync(exported.path)), exported.sha256);
    assert.deepEqual(readdirSync(cacheDir), ["long.wav"]);

    expectNoStrayAnswers(since);
    await quit(app, before);
  });

  test("the web view's own process killed, a new web view loads the page, and the plug-in then quits cleanly", { timeout: 120000 }, async () => {
    const before = harness.ownedPids();
    const since = server().reports.length;
    const app = launch("?home=1");
    const first = await pageAnswers(since);

    const webViewProcess = () => app.descendants().find((pid) => commandLine(pid).includes("--juce-gtkwebkitfork-child"));
    const killed = webViewProcess();
    assert.ok(killed, "no web view process");
    const lines = app.lines.length;
    process.kill(killed, "SIGKILL");
    await expectPageBack(app, lines, first, "web-view-process-ended");
    const replacement = await waitFor(webViewProcess, { timeoutMs: 5000, what: "a new web view process" });
    assert.notEqual(replacement, killed);

    expectNoStrayAnswers(since);
    // It once died of SIGPIPE here (exit 141), after spinning a core.
    await quit(app, before);
  });
});

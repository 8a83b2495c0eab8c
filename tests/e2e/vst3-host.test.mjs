// The built VST3 inside a small host made with JUCE's own hosting classes: the
// editor loads the reference page, the page's bridge calls are answered with
// host kind "vst3", the page comes back when its content process is killed,
// and opening and closing the editor many times in one host process neither
// crashes nor leaves a web-view process behind: not in a host whose X errors
// end it (Xlib's default handler, as in plain-Xlib hosts), with the page
// typed into, files dropped on it and its web view's helper process killed or
// stopped around the close, and not on an X server where no window manager
// has ever run.

import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { readProcess, sleep, testHostPath, useHarness, vst3BundlePath } from "./harness.mjs";
import { buildDragTool, startDrag } from "./xdnd-tool.mjs";

const skip = existsSync(testHostPath) && existsSync(vst3BundlePath) ? false : `no VST3 or test host build at ${testHostPath}`;
// Cycles per plug-in class; scripts/editor-close-soak.sh runs many more.
const editorCycles = Number(process.env.VARNEL_E2E_EDITOR_CYCLES || 24);
// A faulted cycle takes up to a few seconds (a stopped helper is ended after 2.5 s).
const cyclesMs = Math.max(580000, editorCycles * 5000);

describe("VST3 in a JUCE host", { skip }, () => {
  const harness = useHarness({ name: "vst3-host" });
  let server;
  let display;

  before(async () => {
    server = await startReferenceServer({ port: 0 });
    display = await harness.startDisplay({ width: 1280, height: 800 });
  });
  after(async () => {
    await server?.close();
  });

  function host(args, query, on = display) {
    return harness.spawn(testHostPath, [vst3BundlePath, ...args], {
      env: { ...on.env, VARNEL_VST_URL: `${server.url}/vst${query}` },
      name: "varnel_test_host",
      // --commands reads standard input; the other modes ignore it.
      stdio: ["pipe", "pipe", "pipe"],
    });
  }

  // Everything the harness owns beyond the display must be gone once the host has exited.
  async function expectNothingLeftBehind(before) {
    let left = [];
    for (let i = 0; i < 30; i += 1) {
      left = harness.ownedPids().filter((pid) => !before.includes(pid));
      if (left.length === 0) {
        return;
      }
      await sleep(100);
    }
    assert.deepEqual(left.map((pid) => readProcess(pid)?.comm ?? pid), [], "processes outlived the host");
  }

  async function finished(app, timeoutMs) {
    await app.waitForLine(/^\[TestHost\] done$/, timeoutMs, { stream: "stdout" });
    const { code, signal } = await app.exited;
    assert.equal(signal, null);
    assert.equal(code, 0, app.output("stderr").split("\n").filter((l) => !l.startsWith("[VarnelVST]")).slice(-30).join("\n"));
  }

  for (const instrument of [false, true]) {
    test(`the ${instrument ? "instrument" : "effect"} editor's page talks to the plug-in as a VST3`, { timeout: 90000 }, async () => {
      const since = server.reports.length;
      const before = harness.ownedPids();
      // Open until the page is done, however long a cold web view takes to start (under a sanitizer, on busy cores).
      const app = host(["--commands", ...(instrument ? ["--instrument"] : [])], "?selftest=1");

      const done = await server.waitForReport((r) => r.kind === "selftest-done", { since, timeoutMs: 60000 });
      assert.deepEqual([done.calls, done.rejected, done.unanswered], [5, 0, 0]);

      const health = server.reports.slice(since).find((r) => r.kind === "health");
      assert.equal(health.result.hostKind, "vst3");
      assert.equal(health.result.bridgeVersion, "0.1.0");

      await app.waitForLine(/^\[VarnelVST\] WebView scriptDiagnostic: native-bridge-installed \| Native bridge installed \| href=http/, 5000);
      await app.waitForLine(/^\[VarnelVST\] WebView scriptDiagnostic: native-import-drop-route \| href=http/, 5000);
      app.child.stdin.write("quit\n");
      await finished(app, 30000);
      await expectNothingLeftBehind(before);
    });
  }

  test("the page's content process killed while the editor is open: the page loads again and the host lives", { timeout: 120000 }, async () => {
    const since = server.reports.length;
    const before = harness.ownedPids();
    const app = host(["--open-ms", "25000"], "?home=1");
    await server.waitForReport((r) => r.kind === "health", { since, timeoutMs: 60000 });

    const content = app.webContentProcesses();
    assert.ok(content.length > 0, "the editor's web view runs no content process");
    const lines = app.lines.length;
    for (const pid of content) {
      process.kill(pid, "SIGKILL");
    }
    await app.waitForLine(/^\[VarnelVST\] WebView webContentProcessTerminated: crashed$/, 15000, { since: lines });
    const loading = await app.waitForLine(/^\[VarnelVST\] WebView goToHostedUrl: \S+[?&]__vn_vst_start=(\d+)$/, 15000, { since: lines });
    const health = await server.waitForReport(
      (r) => r.kind === "health" && r.href.endsWith(`__vn_vst_start=${loading.match[1]}`),
      { since, timeoutMs: 60000 },
    );
    assert.equal(health.result.ok, true);
    assert.equal(health.result.hostKind, "vst3");
    assert.deepEqual(server.reports.slice(since).filter((r) => r.kind === "stray-completion"), []);

    await finished(app, 60000);
    await expectNothingLeftBehind(before);
  });

  // What a user does meanwhile: clicks into the page and types (accents, CJK,
  // emoji), and now and then drops a file on it, until `running` says stop.
  async function useThePage(on, running) {
    const work = mkdtempSync(path.join(tmpdir(), "varnel-close-"));
    try {
      const tool = await buildDragTool(harness, work);
      const file = path.join(work, "Prise été 音 🎧.wav");
      writeFileSync(file, Buffer.alloc(4096, 1));
      const middle = `${Math.floor(on.width / 2)}`;
      for (let round = 0; running(); round += 1) {
        await harness.run("xdotool", ["mousemove", middle, "300", "click", "1", "type", "--delay", "2", "Café 例 🎚️\"'<x>"], {
          env: on.env,
          timeoutMs: 10000,
        });
        if (round % 4 === 3) {
          const drag = startDrag(harness, tool, on, [file], "topmost");
          // The window it drags over may close under it, and the tool end first.
          drag.tool.child.stdin.on("error", () => {});
          await sleep(150);
          await drag.drop();
        }
        await sleep(60 + ((round * 53) % 240));
      }
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  }

  for (const instrument of [false, true]) {
    const kind = instrument ? "instrument" : "effect";
    test(`the ${kind} editor opened and closed ${editorCycles} times in a host that X errors would end, with its helper killed or stopped at the close`, { timeout: cyclesMs + 20000 }, async () => {
      const before = harness.ownedPids();
      const app = host(
        ["--cycles", String(editorCycles), "--open-ms", "900", "--closed-ms", "100", "--xlib-default-errors", "--helper-faults",
          ...(instrument ? ["--instrument"] : [])],
        "",
      );
      const user = useThePage(display, () => app.running);
      await finished(app, cyclesMs);
      await user;

      const stdout = app.lines.filter((l) => l.stream === "stdout").map((l) => l.text);
      assert.ok(stdout.includes("[TestHost] X errors go to Xlib's default handler"));
      assert.equal(stdout.filter((l) => l.startsWith("[TestHost] editor opened")).length, editorCycles);
      assert.equal(stdout.filter((l) => l === "[TestHost] editor closed").length, editorCycles);
      for (const way of ["helper killed just before", "helper stopped just before", "helper killed while open", "while the page loads"]) {
        assert.ok(stdout.includes(`[TestHost] closing: ${way}`), `no close with the ${way}`);
      }
      assert.doesNotMatch(app.output("stderr"), /X Error of failed request/);
      await expectNothingLeftBehind(before);
    });
  }

  test("on an X server where no window manager has ever run, the editor opens and closes", { timeout: 120000 }, async () => {
    const bare = await harness.startDisplay({ width: 1024, height: 768, windowManager: false });
    const before = harness.ownedPids();
    const app = host(["--cycles", "2", "--open-ms", "2500", "--closed-ms", "100", "--xlib-default-errors"], "", bare);
    await finished(app, 90000);
    assert.doesNotMatch(app.output("stderr"), /X Error of failed request/);
    await expectNothingLeftBehind(before);
  });
});

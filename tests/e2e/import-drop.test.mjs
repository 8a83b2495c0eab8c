// Importing a file by dragging it from another application onto the
// Standalone plug-in: a real X11 drag (XDND, tools/xdnd-drag.c) moves the
// pointer over the window and drops a file; the reference page must read
// every byte through the bridge (same SHA-256 as the file) and release it.
// Skipped until the Standalone is built.

import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { repoRoot, sleep, standalonePath } from "./harness.mjs";
import { useStandaloneFixture } from "./standalone-fixture.mjs";
import { buildDragTool, startDrag as startDragOver } from "./xdnd-tool.mjs";

const skip = existsSync(standalonePath) ? false : `no Standalone build at ${standalonePath}`;
// VARNEL_UPDATE_IMAGES=1 refreshes the README's screenshots from this run.
const imagesDir = path.join(repoRoot, "docs/images");

function keepImage(shot) {
  if (process.env.VARNEL_UPDATE_IMAGES === "1") {
    mkdirSync(imagesDir, { recursive: true });
    copyFileSync(shot, path.join(imagesDir, path.basename(shot)));
  }
}

describe("dragging a file from another application onto the Standalone", { skip }, () => {
  const fixture = useStandaloneFixture({ name: "import-drop", height: 1000 });
  const { harness } = fixture;
  let work;
  let dragTool;
  let audio;
  let worldAudio;

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), "varnel-import-drop-"));
    dragTool = await buildDragTool(harness, work);

    // More than three chunks, the last one partial; a blank in the name
    // checks the URI escaping on both sides.
    const bytes = randomBytes(3 * 1048576 + 4321);
    audio = { file: path.join(work, "take one.wav"), size: bytes.length, sha256: createHash("sha256").update(bytes).digest("hex") };
    writeFileSync(audio.file, bytes);
    writeFileSync(path.join(work, "notes.txt"), "not audio\n");

    // Accents, CJK and emoji in the name and in every folder above it.
    const worldDir = path.join(work, "Dossier été", "音声 🎧");
    mkdirSync(worldDir, { recursive: true });
    const worldBytes = randomBytes(1048576 + 17);
    worldAudio = {
      file: path.join(worldDir, "Prise n°2 — café 例 🎚️.wav"),
      size: worldBytes.length,
      chunks: 2,
      sha256: createHash("sha256").update(worldBytes).digest("hex"),
    };
    writeFileSync(worldAudio.file, worldBytes);
  });
  after(() => {
    if (work) {
      rmSync(work, { recursive: true, force: true });
    }
  });

  const startDrag = (files, target) => startDragOver(harness, dragTool, fixture.display, files, target);

  // The bounding box of the image's pixels within a few percent of `colour`.
  async function boundsOfColour(file, colour) {
    const result = await harness.run(
      "convert",
      // Below the window's title and notice bars, whose buttons share the colour.
      [file, "-crop", "+0+64", "+repage", "-fuzz", "6%", "-fill", "white", "-opaque", colour, "-fill", "black", "+opaque", "white", "-format", "%@", "info:"],
      { timeoutMs: 15000 },
    );
    const [width, height, x, y] = (/^(\d+)x(\d+)\+(\d+)\+(\d+)/.exec(result.stdout.trim()) || []).slice(1).map(Number);
    return { width, height, x, y };
  }

  async function pageReady(app, since) {
    await fixture.server.waitForReport((r) => r.kind === "health", { since, timeoutMs: 45000 });
    await app.waitForLine(/^\[VarnelVST\] WebView scriptDiagnostic: native-import-drop-route/, 10000);
  }

  async function expectImported(app, since, expected = { ...audio, chunks: 4 }) {
    const read = await fixture.server
      .waitForReport((r) => r.kind === "import-file-read", { since, timeoutMs: 30000 })
      .catch((error) => {
        throw new Error(`${error.message}\n${app.tail(25)}`);
      });
    assert.equal(read.name, path.basename(expected.file));
    assert.equal(read.type, "audio/wav");
    assert.deepEqual([read.size, read.bytesRead, read.chunks], [expected.size, expected.size, expected.chunks]);
    assert.equal(read.sha256, expected.sha256, "the page read other bytes than the file's");
    const release = await fixture.server.waitForReport(
      (r) => r.kind === "import-release" && r.payload.fileId === read.fileId,
      { since, timeoutMs: 10000 },
    );
    assert.deepEqual(release.result, { ok: true });
    return read;
  }

  test(
    "on /vst the page asks for the catcher, the drop lands on it and the page reads every byte",
    { timeout: 120000 },
    async () => {
      const since = fixture.server.reports.length;
      const app = fixture.launch("");
      try {
        await pageReady(app, since);
        const drag = startDrag([path.join(work, "notes.txt"), audio.file], "deepest");
        await app.waitForLine(/^\[VarnelVST\] WebView scriptDiagnostic: host-file-drag-started/, 20000);
        await app.waitForLine(/^\[VarnelVST\] Native drop catcher shown$/, 5000);
        // The drag now sits over the catcher, which took the web view's place.
        await drag.backOnOuterWindow();
        await sleep(400);
        const shot = await fixture.display.screenshot(path.join(fixture.shots, "import-drop-catcher.png"));
        keepImage(shot);
        // On screen: the catcher's 620 x 260 card outlined in orange-red.
        const box = await boundsOfColour(shot, "#ff5733");
        assert.ok(Math.abs(box.width - 620) <= 4 && Math.abs(box.height - 260) <= 4, `no catcher card on screen: ${JSON.stringify(box)}`);

        const { code, output } = await drag.drop();
        assert.equal(code, 0, `the drop was not accepted:\n${output}`);
        await app.waitForLine(/^\[VarnelVST\] Native drop catcher hidden; restoring WebView$/, 5000);
        await app.waitForLine(/^\[VarnelVST\] Emitting staged native file drop to WebView$/, 5000);

        const drop = await fixture.server.waitForReport((r) => r.kind === "native-file-drop", { since, timeoutMs: 10000 });
        assert.deepEqual(drop.detail.files.map((f) => f.name), ["take one.wav"]);
        assert.equal(drop.detail.rejectedFileCount, 1, "the text file was not counted as rejected");
        await expectImported(app, since);

        await sleep(300);
        keepImage(await fixture.display.screenshot(path.join(fixture.shots, "import-panel.png")));
      } finally {
        await fixture.stop(app);
      }
    },
  );

  test(
    "a drag offered to the top-level window lands on the web view's own drop target, which refuses a text file and then takes audio",
    { timeout: 120000 },
    async () => {
      const since = fixture.server.reports.length;
      const app = fixture.launch("");
      try {
        await pageReady(app, since);

        // The web view takes audio files only: a text file is refused.
        await startDrag([path.join(work, "notes.txt")], "topmost").drop();
        await sleep(1000);
        assert.doesNotMatch(app.output("stderr"), /Emitting staged native file drop/, "the text file was handed to the page");

        // The next drag over the same spot is offered again after the refusal.
        const { code, output } = await startDrag([audio.file], "topmost").drop();
        assert.equal(code, 0, output);
        await expectImported(app, since);
        assert.doesNotMatch(app.output("stderr"), /Native drop catcher shown/);
      } finally {
        await fixture.stop(app);
      }
    },
  );

  test("a file whose name and folders are not ASCII reaches the page under its exact name, every byte read", { timeout: 120000 }, async () => {
    const since = fixture.server.reports.length;
    const app = fixture.launch("");
    try {
      await pageReady(app, since);
      const { code, output } = await startDrag([worldAudio.file], "topmost").drop();
      assert.equal(code, 0, output);
      const drop = await fixture.server.waitForReport((r) => r.kind === "native-file-drop", { since, timeoutMs: 20000 });
      assert.deepEqual(drop.detail.files.map((f) => f.name), [path.basename(worldAudio.file)]);
      await expectImported(app, since, worldAudio);
    } finally {
      await fixture.stop(app);
    }
  });

  test("texts that once froze the host, dropped onto the catcher, are refused and the page goes on reading files", { timeout: 180000 }, async () => {
    // Offered as text first and as a URI list last, as a browser offers a link:
    // the web view sees a file drag and asks for the catcher, which takes the text.
    const texts = [
      "file:///tmp/%C3//x.wav",
      "<plist><array><string>file:///tmp/%C3//x.wav</string></array></plist>\r\nfile:///tmp/%C3//y.wav",
      "<a><?x?>b</a>\r\nfile:///tmp/z.wav",
      "<plist><dict><?pi?>key</dict></plist>\r\nfile:///tmp/z.wav",
    ];
    const since = fixture.server.reports.length;
    const app = fixture.launch("");
    try {
      await pageReady(app, since);
      for (const text of texts) {
        const linesBefore = app.lines.length;
        const reportsBefore = fixture.server.reports.length;
        const drag = startDragOver(harness, dragTool, fixture.display, [], "deepest", { text });
        await app.waitForLine(/^\[VarnelVST\] Native drop catcher shown$/, 20000, { since: linesBefore });
        await drag.backOnOuterWindow();
        const dropped = await drag.drop();
        // The message thread is alive: the refusal reaches the page.
        const drop = await fixture.server
          .waitForReport((r) => r.kind === "native-file-drop", { since: reportsBefore, timeoutMs: 20000 })
          .catch((error) => assert.fail(`${error.message}\nthe drag:\n${dropped.output}`));
        assert.deepEqual(drop.detail.files, [], JSON.stringify(text));
        assert.equal(drop.detail.rejectedFileCount, 1);
        // The next drag must find the catcher gone again.
        await app.waitForLine(/^\[VarnelVST\] Native drop catcher hidden; restoring WebView$/, 10000, { since: linesBefore });
      }
      assert.equal(app.running, true, "the host died");

      const { code, output } = await startDrag([audio.file], "topmost").drop();
      assert.equal(code, 0, output);
      await expectImported(app, since);
    } finally {
      await fixture.stop(app);
    }
  });

  test("off the import routes the same drag shows no catcher and stages nothing", { timeout: 120000 }, async () => {
    const since = fixture.server.reports.length;
    const app = fixture.launch("?route=/other");
    try {
      await pageReady(app, since);
      await fixture.server.waitForReport(
        (r) => r.kind === "native-diagnostic" && r.detail?.type === "native-import-drop-enabled" && r.detail.details?.enabled === false,
        { since, timeoutMs: 10000 },
      );
      const drag = startDrag([audio.file], "deepest");
      await app.waitForLine(/^\[VarnelVST\] WebView scriptDiagnostic: host-file-drag-ignored-route/, 20000);
      await sleep(1000);
      await drag.drop();
      await sleep(1000);

      const log = app.output("stderr");
      assert.doesNotMatch(log, /host-file-drag-started|Native drop catcher shown|Emitting staged native file drop/);
      assert.ok(!fixture.server.reports.slice(since).some((r) => r.kind === "native-file-drop"), "a drop reached the page");
      // The page is still the app: the web view did not navigate to the file.
      assert.ok(!fixture.server.reports.slice(since).some((r) => r.kind === "page" && !String(r.href).startsWith("http")));
      assert.doesNotMatch(log, /href=file:/);
    } finally {
      await fixture.stop(app);
    }
  });
});


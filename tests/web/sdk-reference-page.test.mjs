// The reference page in an ordinary browser on the SDK's mock bridge
// (?mock=1): the same import, export, sign-in, project and capture panels
// that run inside the plug-in work unchanged, with a desktop drop standing in
// for the DAW's and the test as the host.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { launchBrowser } from "./browser.mjs";

// The WAV the mock's host makes of `frames` frames: 32-bit float stereo at
// 48 kHz, a 440 Hz sine at half scale, the right channel a quarter period ahead.
function mockCaptureWav(frames) {
  const rate = 48000;
  const bytes = Buffer.alloc(44 + frames * 8);
  bytes.write("RIFF", 0, "latin1");
  bytes.writeUInt32LE(36 + frames * 8, 4);
  bytes.write("WAVEfmt ", 8, "latin1");
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(3, 20);
  bytes.writeUInt16LE(2, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 8, 28);
  bytes.writeUInt16LE(8, 32);
  bytes.writeUInt16LE(32, 34);
  bytes.write("data", 36, "latin1");
  bytes.writeUInt32LE(frames * 8, 40);
  for (let frame = 0; frame < frames; frame += 1) {
    const phase = (2 * Math.PI * 440 * frame) / rate;
    bytes.writeFloatLE(0.5 * Math.sin(phase), 44 + frame * 8);
    bytes.writeFloatLE(0.5 * Math.sin(phase + Math.PI / 2), 48 + frame * 8);
  }
  return bytes;
}

describe("reference page on the mock bridge", () => {
  let server;
  let browser;

  before(async () => {
    server = await startReferenceServer({ port: 0 });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test("a desktop drop imports, an export finishes and sign-in completes", { timeout: 60000 }, async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      const since = server.reports.length;
      const waitFor = (predicate) => server.waitForReport(predicate, { since, timeoutMs: 15000 });
      await page.goto(`${server.url}/studio?mock=1&autoExport=take.wav&autoSignIn=1&signInPollMs=50`);

      const health = await waitFor((r) => r.kind === "health");
      assert.equal(health.result.ok, true);
      const exported = await waitFor((r) => r.kind === "export-finished");
      assert.deepEqual([exported.fileName, exported.path], ["take.wav", "/mock/Varnel/VST Drag Out/take.wav"]);
      const signedIn = await waitFor((r) => r.kind === "sign-in-callback");
      assert.match(signedIn.callbackUrl, /^http:\/\/127\.0\.0\.1:\d+\/varnel-vst\/auth\/callback\?state=[0-9a-f]{32}&request_id=[0-9a-f]{32}&code=[0-9a-f]{32}&state=[0-9a-f]{32}$/);

      const bytes = Buffer.alloc(1048576 + 4321);
      for (let i = 0; i < bytes.length; i += 1) {
        bytes[i] = (i * 7919) & 255;
      }
      await page.evaluate((data) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([Uint8Array.from(data)], "desk top ☕.wav", { type: "audio/wav" }));
        transfer.items.add(new File(["text"], "notes.txt"));
        window.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, [...bytes]);
      const read = await waitFor((r) => r.kind === "import-file-read");
      assert.deepEqual([read.name, read.size, read.bytesRead, read.chunks], ["desk top ☕.wav", bytes.length, bytes.length, 2]);
      assert.equal(read.sha256, createHash("sha256").update(bytes).digest("hex"));
      const release = await waitFor((r) => r.kind === "import-release");
      assert.deepEqual(release.result, { ok: true });
      const drop = await waitFor((r) => r.kind === "native-file-drop");
      assert.equal(drop.detail.rejectedFileCount, 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the Project panel follows the host, and its field is kept with the project: across a reload and through a host's restore", { timeout: 60000 }, async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      const fields = ["trackName", "tempo", "timeSignature", "transport", "position"];
      const shown = () => page.evaluate((names) => Object.fromEntries(names.map((n) => [n, document.querySelector(`[data-project="${n}"]`).textContent])), fields);
      const note = ".panel[data-panel=project] .project-note";
      const kept = () => page.evaluate(() => window.__varnelMock.session.instanceState);
      const until = (predicate, arg) => page.waitForFunction(predicate, arg, { timeout: 10000 });
      await page.goto(`${server.url}/vst?mock=1`);
      await page.waitForSelector(`${note}:not([disabled])`);

      // A host that has said nothing.
      assert.deepEqual(Object.values(await shown()), ["–", "–", "–", "–", "–"]);
      assert.equal(await page.inputValue(note), "");

      const trackName = 'Voix été 音 🎤 "lead" <img src=x onerror=alert(1)> \u2028 \u001b[31m';
      await page.evaluate((name) => window.__varnelMock.session.setHostContext({
        sampleRate: 48000,
        tempo: 123.5,
        timeSignature: { numerator: 7, denominator: 8 },
        playing: true,
        recording: true,
        looping: true,
        loop: { startPpq: 4, endPpq: 12 },
        position: { seconds: 1.5, samples: 72000, ppq: 3.25, barStartPpq: 0 },
        track: { name, colour: "#3A7BD5", index: 2 },
      }), trackName);
      await until(() => document.querySelector('[data-project="tempo"]').textContent !== "–");
      assert.deepEqual(await shown(), {
        trackName,
        tempo: "123.5 BPM",
        timeSignature: "7/8",
        transport: "playing, recording, loop 4–12",
        position: "1.500 s · 3.250 ppq",
      });
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".project-swatch")).backgroundColor), "rgb(58, 123, 213)");
      assert.equal(await page.evaluate(() => document.querySelectorAll(".panel[data-panel=project] img").length), 0);
      await page.evaluate(() => window.__varnelMock.session.setHostContext({ playing: false, recording: false, looping: false }));
      await until(() => document.querySelector('[data-project="transport"]').textContent === "stopped");

      // Typed, kept, and there again when the page loads anew (the editor reopened).
      const text = 'Prise été 音 🎧 "quoted" \\ </script> ☕';
      await page.fill(note, text);
      await until((t) => window.__varnelMock.session.instanceState.state?.note === t, text);
      const { instanceId } = await kept();
      assert.match(instanceId, /^[0-9a-f]{32}$/);
      await page.reload();
      await page.waitForSelector(`${note}:not([disabled])`);
      assert.equal(await page.inputValue(note), text);
      assert.equal(await page.textContent('[data-project="instanceId"]'), instanceId);

      // The host restores another state (an undo): the field shows it.
      await page.evaluate(() => window.__varnelMock.session.restoreInstanceState({ state: { note: "restored 夜" } }));
      await until(() => document.querySelector(".panel[data-panel=project] .project-note").value === "restored 夜");
      assert.deepEqual(await kept(), { instanceId, state: { note: "restored 夜" } });

      // An empty field forgets what was kept.
      await page.fill(note, "");
      await until(() => window.__varnelMock.session.instanceState.state === null);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the Capture panel: ?capture= begins a capture from the host's play to its stop and reports the file it read and released; Capture and Stop do the same by hand; a refused or cancelled capture is reported", { timeout: 60000 }, async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      const shown = (field) => page.textContent(`[data-capture="${field}"]`);
      const staged = () => page.evaluate(() => window.__varnelMock.session.stagedFiles.size);

      let since = server.reports.length;
      let waitFor = (predicate) => server.waitForReport(predicate, { since, timeoutMs: 15000 });
      const trackName = 'Voix été 音 🎤 "lead" <img src=x onerror=alert(1)>';
      await page.goto(`${server.url}/vst?mock=1&capture=on-play,on-stop,30`);
      const begun = await waitFor((r) => r.kind === "track-capture-begun");
      assert.match(begun.captureId, /^[0-9a-f]{32}$/);
      assert.deepEqual(begun.options, { start: "on-play", stop: "on-stop", maxSeconds: 30 });
      const waiting = await waitFor((r) => r.kind === "track-capture-progress");
      assert.deepEqual([waiting.detail.captureId, waiting.detail.status, waiting.detail.seconds], [begun.captureId, "waiting", 0]);
      await page.evaluate((name) => window.__varnelMock.session.setHostContext({ playing: true, position: { samples: 4800, ppq: 1 }, track: { name } }), trackName);
      await waitFor((r) => r.kind === "track-capture-progress" && r.detail.status === "recording" && r.detail.seconds > 0.3);
      await page.evaluate(() => window.__varnelMock.session.setHostContext({ playing: false }));
      const file = await waitFor((r) => r.kind === "track-capture-file");
      const frames = Math.round(file.seconds * 48000);
      assert.ok(frames > 0.3 * 48000, `${frames} frames`);
      const wav = mockCaptureWav(frames);
      const { kind, href, at, name, ...fields } = file;
      assert.deepEqual(fields, {
        captureId: begun.captureId,
        size: wav.length,
        sha256: createHash("sha256").update(wav).digest("hex"),
        bytesRead: wav.length,
        sampleRate: 48000,
        channels: 2,
        startSample: 4800,
        startPpq: 1,
        seconds: file.seconds,
        droppedFrames: 0,
        reason: "transport-stopped",
        released: { ok: true },
      });
      // The track was named only once the capture had begun.
      assert.match(name, /^Track capture \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.wav$/);
      const final = await waitFor((r) => r.kind === "track-capture-progress" && r.detail.status === "finished");
      assert.deepEqual(final.detail.file.size, wav.length);
      assert.equal(await shown("sha256"), file.sha256);
      assert.equal(await staged(), 0);

      // By hand: Capture (at once, until Stop), then Stop; the track's name is shown as text.
      since = server.reports.length;
      await page.click(".capture-start");
      await waitFor((r) => r.kind === "track-capture-progress" && r.detail.status === "recording" && r.detail.seconds > 0.25);
      assert.match(await shown("seconds"), /^\d+\.\d\d s$/);
      assert.equal(await shown("format"), "48000 Hz · 2 ch");
      await page.click(".capture-stop");
      const byHand = await waitFor((r) => r.kind === "track-capture-file");
      assert.equal(byHand.reason, "stopped");
      assert.ok(byHand.name.startsWith(`${trackName} capture `), byHand.name);
      assert.equal(await shown("name"), byHand.name);
      assert.equal(await page.evaluate(() => document.querySelectorAll(".panel[data-panel=capture] img").length), 0);
      assert.equal(await shown("sha256"), byHand.sha256);
      assert.equal(await page.isDisabled(".capture-stop"), true);

      // Options the plug-in would refuse, and a capture cancelled a moment after it began.
      since = server.reports.length;
      await page.goto(`${server.url}/vst?mock=1&capture=later,,1`);
      const refused = await waitFor((r) => r.kind === "track-capture-failed");
      assert.deepEqual([refused.stage, refused.captureId, refused.code], ["begin", null, "track-capture-invalid-options"]);
      since = server.reports.length;
      await page.goto(`${server.url}/vst?mock=1&capture=now,manual,30&captureCancelMs=300`);
      const cancelled = await waitFor((r) => r.kind === "track-capture-failed");
      assert.deepEqual([cancelled.stage, cancelled.code], ["capture", "aborted"]);
      assert.match(cancelled.captureId, /^[0-9a-f]{32}$/);
      await page.waitForFunction(() => window.__varnelMock.session.trackCapture === null);
      assert.equal(await staged(), 0);
      since = server.reports.length;
      await page.goto(`${server.url}/vst?mock=1&capture=,,0.2`);
      const timed = await waitFor((r) => r.kind === "track-capture-file");
      assert.deepEqual([timed.reason, timed.seconds, timed.size], ["max-seconds", 0.2, 44 + 9600 * 8]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

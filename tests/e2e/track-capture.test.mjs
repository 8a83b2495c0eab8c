// The track's audio reaches the page without a bounce: the built VST3 in the
// test host, which plays a known signal through it (--commands). The reference
// page captures from the host's play to its stop, reads the WAV through the
// page SDK and reports its digest, which must be the digest of the very
// samples the host played from the reported start; the host checks that the
// plug-in handed every block on unchanged. An offline render many times
// faster than real time drops nothing, and closing the editor ends a capture
// and leaves no file behind.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { sleep, testHostPath, useHarness, vst3BundlePath } from "./harness.mjs";

const skip = existsSync(testHostPath) && existsSync(vst3BundlePath) ? false : `no VST3 or test host build at ${testHostPath}`;

/** The test host's signal at a play head position (its signalAt). */
function signalAt(position, channel) {
  const mixed = Number((BigInt(position) * 2654435761n + BigInt(channel) * 40503n + 12345n) & 0xffffffffn);
  return (mixed >>> 8) / 8388608 - 1;
}

/** The WAV the capture must be: 32-bit float stereo at 48 kHz, frames of the host's signal from startSample. */
function expectedWav(startSample, frames) {
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + frames * 8, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(3, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(48000, 24);
  header.writeUInt32LE(48000 * 8, 28);
  header.writeUInt16LE(8, 32);
  header.writeUInt16LE(32, 34);
  header.write("data", 36);
  header.writeUInt32LE(frames * 8, 40);
  const samples = new Float32Array(frames * 2);
  for (let i = 0; i < frames; i += 1) {
    samples[2 * i] = signalAt(startSample + i, 0);
    samples[2 * i + 1] = signalAt(startSample + i, 1);
  }
  return Buffer.concat([header, Buffer.from(samples.buffer)]);
}

function filesUnder(folder) {
  if (!existsSync(folder)) {
    return [];
  }
  return readdirSync(folder, { recursive: true }).filter((entry) => statSync(path.join(folder, entry)).isFile());
}

describe("track capture in a host", { skip }, () => {
  const harness = useHarness({ name: "track-capture" });
  let server;
  let display;
  let home;

  before(async () => {
    server = await startReferenceServer({ port: 0 });
    display = await harness.startDisplay({ width: 1280, height: 800 });
    home = mkdtempSync(path.join(tmpdir(), "varnel-capture-home-"));
    mkdirSync(path.join(home, "tmp"));
  });
  after(async () => {
    await server?.close();
    if (home) {
      rmSync(home, { recursive: true, force: true });
    }
  });

  // The plug-in's temporary folder ($TMPDIR), where captures are written.
  const dropsRoot = () => path.join(home, "tmp", "VarnelVST-Drops");

  function startHost(query) {
    const app = harness.spawn(testHostPath, [vst3BundlePath, "--commands"], {
      env: { ...display.env, TMPDIR: path.join(home, "tmp"), VARNEL_VST_URL: `${server.url}/vst${query}` },
      name: "varnel_test_host",
      stdio: ["pipe", "pipe", "pipe"],
    });
    app.command = async (line, what) => {
      const since = app.lines.length;
      app.child.stdin.write(`${line}\n`);
      return app.waitForLine(what ?? new RegExp(`^\\[TestHost\\] did ${line.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`), 60000, { since });
    };
    return app;
  }

  async function quit(app) {
    const audio = await app.command("quit", /^\[TestHost\] audio: (\d+) blocks, (\d+) changed by the plug-in$/);
    assert.ok(Number(audio.match[1]) > 0, "no audio ran");
    assert.equal(Number(audio.match[2]), 0, "the plug-in changed the audio passing through");
    const { code } = await app.exited;
    assert.equal(code, 0);
  }

  const waitFor = (predicate, since, timeoutMs = 30000) => server.waitForReport(predicate, { since, timeoutMs });

  function checkFile(file, expectedStart) {
    assert.equal(file.sampleRate, 48000);
    assert.equal(file.channels, 2);
    assert.equal(file.droppedFrames, 0);
    assert.equal(file.reason, "transport-stopped");
    if (expectedStart !== undefined) {
      assert.equal(file.startSample, expectedStart);
    }
    assert.ok(Number.isInteger(file.startSample) && file.startSample >= 0, `startSample ${file.startSample}`);
    assert.equal(file.bytesRead, file.size);
    const frames = (file.size - 44) / 8;
    assert.ok(Number.isInteger(frames) && frames > 0, `size ${file.size}`);
    assert.equal(file.seconds, frames / 48000);
    const wav = expectedWav(file.startSample, frames);
    assert.equal(file.sha256, createHash("sha256").update(wav).digest("hex"), "the captured samples are not what the host played");
    assert.deepEqual(file.released, { ok: true });
    return frames;
  }

  test("a capture from the host's play to its stop holds what played, bit for bit, from where it started", { timeout: 180000 }, async () => {
    const since = server.reports.length;
    const app = startHost("?capture=on-play,on-stop,30");
    const begun = await waitFor((r) => r.kind === "track-capture-begun", since, 90000);
    assert.match(begun.captureId, /^[0-9a-f]{32}$/);
    await waitFor((r) => r.kind === "track-capture-progress" && r.detail.status === "waiting", since);
    // Stopped, the audio still flows: nothing of it is the take's.
    await sleep(600);

    await app.command("play");
    await waitFor((r) => r.kind === "track-capture-progress" && r.detail.status === "recording", since);
    await sleep(1500);
    await app.command("stop");

    const file = await waitFor((r) => r.kind === "track-capture-file", since);
    const frames = checkFile(file);
    assert.ok(frames >= 48000, `only ${frames} frames in 1.5 s of play`);
    assert.match(file.name, /^Track capture \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.wav$/);

    // At most four reports a second, one of them the last.
    const progress = server.reports.slice(since).filter((r) => r.kind === "track-capture-progress");
    assert.equal(progress.at(-1).detail.status, "finished");
    for (let i = 1; i < progress.length; i += 1) {
      assert.notDeepEqual(progress[i].detail, progress[i - 1].detail);
    }
    const spanMs = progress.at(-1).at - progress[0].at;
    assert.ok(progress.length <= spanMs / 250 + 2, `${progress.length} events in ${spanMs} ms`);

    // The file was the session's own: released, it is gone.
    assert.deepEqual(filesUnder(dropsRoot()), []);
    await quit(app);
  });

  test("an offline render many times faster than real time drops nothing, and a track's name names the file", { timeout: 180000 }, async () => {
    const since = server.reports.length;
    const app = startHost("?capture=on-play,on-stop,600");
    // Named as a host names its tracks, before the page has loaded.
    await app.command("track Lead \"vox\" / 鼓 🎤");
    await waitFor((r) => r.kind === "track-capture-progress" && r.detail.status === "waiting", since, 90000);
    const rendered = await app.command("render 30", /^\[TestHost\] rendered (\d+) frames from (\d+) in (\d+) ms$/);
    const [renderedFrames, from, tookMs] = rendered.match.slice(1).map(Number);
    console.log(`# 30 s rendered offline in ${tookMs} ms (${(30000 / Math.max(1, tookMs)).toFixed(0)} x real time)`);

    const file = await waitFor((r) => r.kind === "track-capture-file", since, 60000);
    assert.equal(checkFile(file, from), renderedFrames);
    assert.match(file.name, /^Lead _vox_ _ 鼓 🎤 capture .*\.wav$/);
    await quit(app);
  });

  test("closing the editor ends its capture and leaves no file", { timeout: 180000 }, async () => {
    const since = server.reports.length;
    const app = startHost("?capture=now,manual,30");
    await waitFor((r) => r.kind === "track-capture-progress" && r.detail.status === "recording" && r.detail.seconds > 0.3, since, 90000);
    assert.ok(filesUnder(dropsRoot()).length > 0, "the capture writes nothing while it runs");
    await app.command("close");
    assert.deepEqual(filesUnder(dropsRoot()), []);

    // A new editor's page captures again.
    const reopened = server.reports.length;
    await app.command("open");
    await waitFor((r) => r.kind === "track-capture-progress" && r.detail.status === "recording", reopened, 90000);
    await quit(app);
    assert.deepEqual(filesUnder(dropsRoot()), []);
  });
});

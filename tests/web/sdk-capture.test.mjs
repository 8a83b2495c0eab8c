// The page SDK's track capture in Chromium, over the mock bridge and over the
// real injected script (answered by the same session code): captures that
// start and end as the host's transport and the page say, their WAV read as a
// dropped file, options refused before sending, one capture at a time,
// failures with their codes, and every way a page gives a capture up,
// including the races with its end.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser } from "./browser.mjs";
import { startSdkServer, withSdkPage } from "./sdk-harness.mjs";

const limit = { timeout: 30000 };

let browser;
let server;

before(async () => {
  server = await startSdkServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const open = (bridge, options, body) => withSdkPage(browser, server.origin, bridge, options, body);

// Runs in the page: settling, waiting, the plug-in's calls and events as the
// page saw them, and a reader of a captured WAV.
const helpers = `window.__settle = (promise) => promise.then(
  (value) => ({ value }),
  (e) => ({ error: { name: e.name, kind: e.kind, code: e.code, method: e.method, message: e.message } }),
);
window.__calls = (method) => window.__t.session.calls.filter(([m]) => m === method).map(([, payload]) => payload);
window.__sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
window.__until = async (condition) => { while (!condition()) await window.__sleep(5); };
window.__events = [];
window.addEventListener("vn-track-capture", (event) => window.__events.push({ at: performance.now(), detail: event.detail }));
window.__fields = (file) => {
  const { fileId, name, size, type, lastModified, record, captureId, sampleRate, channels, startSample, startPpq, seconds, droppedFrames, reason } = file;
  return { fileId, name, size, type, lastModified, record, captureId, sampleRate, channels, startSample, startPpq, seconds, droppedFrames, reason };
};
window.__wav = (buffer) => {
  const view = new DataView(buffer);
  const tag = (at) => String.fromCharCode(...new Uint8Array(buffer, at, 4));
  const channels = view.getUint16(22, true);
  const frames = (buffer.byteLength - 44) / (channels * 4);
  const sample = (frame, channel) => view.getFloat32(44 + (frame * channels + channel) * 4, true);
  return {
    tags: [tag(0), tag(8), tag(12), tag(36)],
    riffSize: view.getUint32(4, true),
    fmtSize: view.getUint32(16, true),
    format: view.getUint16(20, true),
    channels,
    sampleRate: view.getUint32(24, true),
    byteRate: view.getUint32(28, true),
    blockAlign: view.getUint16(32, true),
    bits: view.getUint16(34, true),
    dataSize: view.getUint32(40, true),
    frames,
    // The mock's host plays a 440 Hz sine at half scale, each channel a quarter period ahead.
    worstError: Array.from({ length: Math.min(frames, 2000) }, (_, i) => Math.floor((i * frames) / Math.min(frames, 2000)))
      .flatMap((frame) => [0, 1].slice(0, channels).map((c) => Math.abs(sample(frame, c) - 0.5 * Math.sin((2 * Math.PI * 440 * frame) / view.getUint32(24, true) + (c * Math.PI) / 2))))
      .reduce((a, b) => Math.max(a, b), 0),
  };
};`;

const progressKeys = ["captureId", "status", "seconds", "droppedFrames", "sampleRate", "channels", "startSample", "startPpq"];
const trackName = 'Voix été 音 🎤 "lead" </script>\u2028';
const stampedName = (prefix) => new RegExp(`^${prefix.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.wav$`);

for (const bridge of ["mock", "script"]) {
  describe(`track capture over the ${bridge === "mock" ? "mock bridge" : "injected script"}`, () => {
    test("a capture begun now and stopped: its events through onProgress at most four a second, then a WAV of 32-bit float frames read as a dropped file and released", limit, async () => {
      await open(bridge, {}, async (page) => {
        await page.evaluate(helpers);
        const out = await page.evaluate(async (name) => {
          const { sdk, session } = window.__t;
          session.setHostContext({ sampleRate: 44100, playing: false, position: { samples: 88200, ppq: 2.5 }, track: { name } });
          const heard = [];
          const started = performance.now();
          const capture = await sdk.captureTrack({ maxSeconds: 30, onProgress: (event) => heard.push(event) });
          const running = session.trackCapture;
          // Frames the plug-in could not keep are absent from the file.
          const dropped = session.dropTrackCaptureFrames(441);
          await window.__until(() => heard.length >= 3);
          const file = await capture.stop();
          const elapsed = performance.now() - started;
          const sameAsFinished = file === (await capture.finished);
          const stagedWhileRead = session.stagedFiles.size;
          const bytes = await file.arrayBuffer();
          await window.__until(() => session.stagedFiles.size === 0);
          return {
            captureId: capture.captureId,
            running,
            dropped,
            heard,
            keys: heard.map((event) => Object.keys(event)),
            elapsed,
            sameAsFinished,
            isFile: file instanceof sdk.CapturedTrack && file instanceof sdk.DroppedFile,
            file: window.__fields(file),
            stagedWhileRead,
            wav: window.__wav(bytes),
            byteLength: bytes.byteLength,
            released: window.__calls("releaseDroppedFile"),
            domEvents: window.__events.length,
            stopCalls: window.__calls("stopTrackCapture"),
            supported: ["beginTrackCapture", "stopTrackCapture", "cancelTrackCapture"].map(sdk.supports),
          };
        }, trackName);
        assert.match(out.captureId, /^[0-9a-f]{32}$/);
        assert.deepEqual(out.supported, [true, true, true]);
        assert.deepEqual(out.stopCalls, [{ captureId: out.captureId }]);
        assert.ok(out.running.seconds < 0.25);
        assert.deepEqual(out.running, { captureId: out.captureId, status: "recording", start: "now", stop: "manual", maxSeconds: 30, seconds: out.running.seconds, droppedFrames: 0, sampleRate: 44100, channels: 2, startSample: 88200, startPpq: 2.5 });
        assert.equal(out.dropped, true);

        // Each event in the plug-in's key order; "recording" until the one final event.
        const statuses = out.heard.map((event) => event.status);
        assert.deepEqual(statuses, [...Array(statuses.length - 1).fill("recording"), "finished"]);
        assert.deepEqual(out.keys.slice(0, -1), Array(out.keys.length - 1).fill(progressKeys));
        assert.deepEqual(out.keys.at(-1), [...progressKeys, "reason", "file"]);
        assert.ok(out.heard.length <= Math.ceil(out.elapsed / 250) + 1, `${out.heard.length} events in ${out.elapsed} ms`);
        assert.equal(out.domEvents, out.heard.length);
        const seconds = out.heard.map((event) => event.seconds);
        assert.deepEqual([...seconds].sort((a, b) => a - b), seconds);

        const last = out.heard.at(-1);
        assert.deepEqual(out.file, {
          fileId: last.file.fileId,
          name: last.file.name,
          size: out.byteLength,
          type: "audio/wav",
          lastModified: last.file.lastModified,
          record: last.file,
          captureId: out.captureId,
          sampleRate: 44100,
          channels: 2,
          startSample: 88200,
          startPpq: 2.5,
          seconds: last.seconds,
          droppedFrames: 441,
          reason: "stopped",
        });
        assert.ok(out.isFile);
        assert.ok(out.sameAsFinished);
        assert.match(out.file.name, stampedName(`${trackName} capture`));
        assert.deepEqual(Object.keys(last.file), ["ok", "fileId", "name", "size", "type", "lastModified"]);

        // The 44-byte header of 32-bit float frames, the host's rate, a file as long as `seconds` says.
        const { wav } = out;
        assert.deepEqual(wav.tags, ["RIFF", "WAVE", "fmt ", "data"]);
        assert.deepEqual([wav.fmtSize, wav.format, wav.channels, wav.sampleRate, wav.byteRate, wav.blockAlign, wav.bits], [16, 3, 2, 44100, 44100 * 8, 8, 32]);
        assert.equal(wav.dataSize, out.byteLength - 44);
        assert.equal(wav.riffSize, out.byteLength - 8);
        assert.equal(wav.frames, Math.round(last.seconds * 44100));
        assert.ok(wav.frames > 0.5 * 44100, `${wav.frames} frames`);
        assert.ok(wav.worstError < 1e-6, `the samples are not the host's sine (${wav.worstError})`);
        // Read by the stream, which released it.
        assert.equal(out.stagedWhileRead, 1);
        assert.deepEqual(out.released, [{ fileId: out.file.fileId }]);
      });
    });

    test("the host's transport starts and ends a capture; maxSeconds and a change of the host's rate end one; one stopped while waiting is an empty WAV", limit, async () => {
      await open(bridge, {}, async (page) => {
        await page.evaluate(helpers);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const read = async (file) => ({ ...window.__fields(file), wav: window.__wav(await file.arrayBuffer()) });

          // Waits for the transport, records while it plays, ends when it stops.
          session.setHostContext({ playing: false, position: { samples: null, ppq: null } });
          const heard = [];
          const onPlay = await sdk.captureTrack({ start: "on-play", stop: "on-stop", onProgress: (event) => heard.push(event.status) });
          await window.__sleep(600);
          const waited = session.trackCapture;
          session.setHostContext({ playing: true, position: { samples: 96000, ppq: 8 } });
          await window.__sleep(400);
          // The position moving while it plays is no stop.
          session.setHostContext({ position: { samples: 115200, ppq: 9.6 } });
          await window.__sleep(100);
          session.setHostContext({ playing: false });
          const transportStopped = await read(await onPlay.finished);

          // Recording at once, ended by maxSeconds whatever comes after it.
          const timed = await sdk.captureTrack({ maxSeconds: 0.3 });
          await window.__sleep(450);
          const lateStop = await window.__settle(sdk.call("stopTrackCapture", { captureId: timed.captureId }));
          const maxSeconds = await read(await timed.finished);

          // Stopped before the transport ever played.
          const idle = await sdk.captureTrack({ start: "on-play" });
          const empty = await read(await idle.stop());

          // The host changes its rate while recording.
          const changed = await sdk.captureTrack({ start: "now", stop: "on-stop", maxSeconds: 20 });
          await window.__sleep(300);
          session.setHostContext({ sampleRate: 96000 });
          const formatChanged = await read(await changed.finished);
          return { waited, heard, transportStopped, lateStop, maxSeconds, empty, formatChanged, left: session.stagedFiles.size };
        });
        assert.equal(out.waited.status, "waiting");
        assert.deepEqual([out.waited.seconds, out.waited.startSample, out.waited.startPpq], [0, null, null]);
        assert.equal(out.heard[0], "waiting");
        assert.deepEqual(out.heard.slice(1), [...Array(out.heard.length - 2).fill("recording"), "finished"]);

        const t = out.transportStopped;
        assert.deepEqual([t.reason, t.startSample, t.startPpq, t.sampleRate], ["transport-stopped", 96000, 8, 48000]);
        assert.ok(t.seconds >= 0.4 && t.seconds < 1.5, `${t.seconds} s`);
        assert.equal(t.wav.frames, Math.round(t.seconds * 48000));

        assert.equal(out.lateStop.error.code, "track-capture-not-found");
        assert.deepEqual([out.maxSeconds.reason, out.maxSeconds.seconds, out.maxSeconds.wav.frames], ["max-seconds", 0.3, 14400]);
        assert.equal(out.maxSeconds.size, 44 + 14400 * 8);

        assert.deepEqual([out.empty.reason, out.empty.seconds, out.empty.size, out.empty.wav.frames, out.empty.wav.dataSize], ["stopped", 0, 44, 0, 0]);
        assert.equal(out.empty.wav.sampleRate, 48000);
        assert.match(out.empty.name, stampedName("Track capture"));

        // What was captured before the change is kept, at the rate it was captured at.
        const f = out.formatChanged;
        assert.deepEqual([f.reason, f.sampleRate, f.wav.sampleRate], ["format-changed", 48000, 48000]);
        assert.ok(f.seconds > 0.2, `${f.seconds} s`);
        assert.equal(out.left, 0);
      });
    });

    test("one capture at a time; options the plug-in would refuse are refused before sending; stop and cancel answer for the running capture only", limit, async () => {
      await open(bridge, {}, async (page) => {
        await page.evaluate(helpers);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const refused = [
            { start: "later" },
            { start: "On-Play" },
            { stop: "on-pause" },
            { maxSeconds: 0 },
            { maxSeconds: -1 },
            { maxSeconds: 3600.5 },
            { maxSeconds: NaN },
            { maxSeconds: Infinity },
            { maxSeconds: "5" },
          ];
          const beforeSending = [];
          for (const options of refused) {
            beforeSending.push((await window.__settle(sdk.captureTrack(options))).error);
          }
          const notOptions = [await window.__settle(sdk.captureTrack("now")), await window.__settle(sdk.captureTrack({ onProgress: "log" }))].map((r) => r.error);
          const sent = window.__calls("beginTrackCapture").length;
          // The plug-in refuses the same itself, with the same code.
          const byThePlugIn = await window.__settle(sdk.call("beginTrackCapture", { start: "later" }));

          const first = await sdk.captureTrack({ start: "on-play", stop: "on-stop", maxSeconds: 3600 });
          const busy = await window.__settle(sdk.captureTrack());
          const strangers = [
            await window.__settle(sdk.call("stopTrackCapture", { captureId: "0".repeat(32) })),
            await window.__settle(sdk.call("cancelTrackCapture", { captureId: first.captureId.toUpperCase() })),
            await window.__settle(sdk.call("stopTrackCapture", {})),
          ].map((r) => r.error);
          const stillRunning = session.trackCapture.captureId === first.captureId;
          await first.cancel();
          const cancelled = await window.__settle(first.finished);
          const eventsAfterCancel = window.__events.length;
          await window.__sleep(600);
          const again = await sdk.captureTrack();
          const afterCancel = [
            await window.__settle(sdk.call("stopTrackCapture", { captureId: first.captureId })),
            await window.__settle(first.cancel()),
            await window.__settle(first.stop()),
          ];
          await again.cancel();
          return {
            beforeSending,
            notOptions,
            sent,
            byThePlugIn: byThePlugIn.error,
            busy: busy.error,
            strangers,
            stillRunning,
            cancelled: cancelled.error,
            quiet: window.__events.length === eventsAfterCancel && window.__events.every((e) => e.detail.status !== "finished"),
            afterCancel,
            staged: session.stagedFiles.size,
          };
        });
        const text = 'beginTrackCapture takes start "now" or "on-play", stop "manual" or "on-stop", and maxSeconds above 0 and at most 3600.';
        for (const [i, error] of out.beforeSending.entries()) {
          assert.deepEqual([error.kind, error.code, error.message, error.method], ["invalid", "track-capture-invalid-options", text, "beginTrackCapture"], `options ${i + 1}`);
        }
        assert.deepEqual(out.notOptions.map((e) => [e.kind, e.code]), [["invalid", "invalid-argument"], ["invalid", "invalid-argument"]]);
        assert.equal(out.sent, 0);
        assert.deepEqual([out.byThePlugIn.code, out.byThePlugIn.message], ["track-capture-invalid-options", text]);

        assert.deepEqual([out.busy.kind, out.busy.code, out.busy.message], ["failed", "track-capture-busy", "A track capture is already running."]);
        for (const error of out.strangers) {
          assert.deepEqual([error.kind, error.code, error.message], ["failed", "track-capture-not-found", "No track capture with this id is running."]);
        }
        assert.ok(out.stillRunning);
        assert.deepEqual([out.cancelled.kind, out.cancelled.code, out.cancelled.method], ["aborted", "aborted", "cancelTrackCapture"]);
        assert.ok(out.quiet, "an event came for a cancelled capture");
        assert.equal(out.afterCancel[0].error.code, "track-capture-not-found");
        // Asked again, cancel does nothing, and stop answers the capture's outcome.
        assert.deepEqual(out.afterCancel[1], { value: undefined });
        assert.equal(out.afterCancel[2].error.code, "aborted");
        assert.equal(out.staged, 0);
      });
    });

    test("a capture that fails rejects with the plug-in's code; a host without it, and a session holding 1024 files, refuse to begin", limit, async () => {
      await open(bridge, {}, async (page) => {
        await page.evaluate(helpers);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const heard = [];
          const failing = await sdk.captureTrack({ onProgress: (event) => heard.push(event) });
          await window.__sleep(300);
          session.failTrackCapture();
          const diskFull = await window.__settle(failing.finished);
          const stopAfterFailure = await window.__settle(failing.stop());

          session.handlers.beginTrackCapture = (payload, { session: s, method }) => s.failureAnswer("track-capture-unavailable", method, payload);
          const unavailable = await window.__settle(sdk.captureTrack());
          delete session.handlers.beginTrackCapture;

          // The finished file is staged as a drop is: with 1024 staged there is no room for it.
          for (let i = 0; i < 1023; i += 1) {
            session.stageFile(new File([new Uint8Array(1)], `take ${i}.wav`));
          }
          const crowded = await sdk.captureTrack();
          session.stageFile(new File([new Uint8Array(1)], "the last.wav"));
          const noRoom = await window.__settle(crowded.stop());
          const full = await window.__settle(sdk.captureTrack());
          return { last: heard.at(-1), diskFull: diskFull.error, stopAfterFailure: stopAfterFailure.error, unavailable: unavailable.error, noRoom: noRoom.error, full: full.error };
        });
        assert.deepEqual(Object.keys(out.last), [...progressKeys, "error"]);
        assert.deepEqual([out.last.status, out.last.error], ["failed", "Could not write the captured audio: the disk is full or its folder cannot be written."]);
        assert.deepEqual([out.diskFull.kind, out.diskFull.code, out.diskFull.message], ["failed", "track-capture-write-failed", out.last.error]);
        assert.equal(out.stopAfterFailure.code, "track-capture-write-failed");
        assert.deepEqual([out.unavailable.kind, out.unavailable.code], ["unavailable", "track-capture-unavailable"]);
        assert.deepEqual([out.noRoom.code, out.noRoom.message], ["dropped-files-limit", "Too many dropped files are staged."]);
        assert.deepEqual([out.full.code, out.full.method], ["dropped-files-limit", "beginTrackCapture"]);
      });
    });

    test("giving a capture up: an abort before the plug-in's answer cancels the capture it begins, one while it runs cancels it, one after it finished but before the page heard releases its file; a throwing onProgress cancels it", limit, async () => {
      await open(bridge, {}, async (page) => {
        await page.evaluate(helpers);
        const out = await page.evaluate(async (script) => {
          const { sdk, session, control } = window.__t;
          const calls = (method) => window.__calls(method).length;

          // The begin's answer is late: the page gives up before it comes.
          if (script) {
            control.hold.beginTrackCapture = true;
          } else {
            session.handlers.beginTrackCapture = async (payload, { next, wait }) => {
              const answer = await next();
              await wait(300);
              return answer;
            };
          }
          const early = new AbortController();
          const beginning = window.__settle(sdk.captureTrack({ signal: early.signal }));
          await window.__until(() => session.trackCapture !== null);
          early.abort();
          const beforeAnswer = await beginning;
          if (script) {
            control.hold.beginTrackCapture = false;
            control.release();
          }
          await window.__until(() => calls("cancelTrackCapture") === 1);
          await window.__until(() => session.trackCapture === null);
          delete session.handlers.beginTrackCapture;

          // Aborted while it runs.
          const running = new AbortController();
          const capture = await sdk.captureTrack({ signal: running.signal });
          running.abort("the user left");
          const whileRunning = await window.__settle(capture.finished);
          await window.__until(() => calls("cancelTrackCapture") === 2);
          const cancelledRunning = session.trackCapture === null;

          // The plug-in ends it (its final event on its way) just as the page aborts.
          const racing = new AbortController();
          const raced = await sdk.captureTrack({ signal: racing.signal });
          await window.__sleep(300);
          await session.handleBridgeCall("stopTrackCapture", { captureId: raced.captureId });
          const stagedAtEnd = session.stagedFiles.size;
          racing.abort();
          const afterEnd = await window.__settle(raced.finished);
          await window.__until(() => session.stagedFiles.size === 0);

          // Aborted once the page has the file: the file is the page's.
          const late = new AbortController();
          const kept = await sdk.captureTrack({ signal: late.signal, maxSeconds: 0.1 });
          const file = await kept.finished;
          late.abort();
          await kept.cancel();
          await window.__sleep(300);
          const stillStaged = session.stagedFiles.has(file.fileId);
          await file.release();

          // A page callback that throws.
          const throwing = await sdk.captureTrack({ onProgress: () => { throw new Error("chart broke"); } });
          const thrown = await window.__settle(throwing.finished);
          await window.__until(() => calls("cancelTrackCapture") === 4);

          // Aborted before it is even asked for.
          const already = await window.__settle(sdk.captureTrack({ signal: AbortSignal.abort() }));
          return {
            beforeAnswer: beforeAnswer.error,
            whileRunning: whileRunning.error,
            cancelledRunning,
            stagedAtEnd,
            afterEnd: afterEnd.error,
            stillStaged,
            thrown: thrown.error,
            already: already.error,
            begun: calls("beginTrackCapture"),
            cancels: window.__calls("cancelTrackCapture").length,
            released: window.__calls("releaseDroppedFile").length,
            staged: session.stagedFiles.size,
            running: session.trackCapture,
          };
        }, bridge === "script");
        assert.deepEqual([out.beforeAnswer.kind, out.beforeAnswer.code, out.beforeAnswer.method], ["aborted", "aborted", "beginTrackCapture"]);
        assert.deepEqual([out.whileRunning.kind, out.whileRunning.code, out.whileRunning.method], ["aborted", "aborted", "captureTrack"]);
        assert.ok(out.cancelledRunning);
        assert.equal(out.stagedAtEnd, 1);
        assert.equal(out.afterEnd.code, "aborted");
        assert.ok(out.stillStaged, "a file the page had was released by an abort");
        assert.deepEqual([out.thrown.kind, out.thrown.code, out.thrown.message], ["invalid", "invalid-argument", "onProgress threw: chart broke"]);
        assert.equal(out.already.code, "aborted");
        assert.deepEqual([out.begun, out.cancels, out.released, out.staged, out.running], [5, 4, 2, 0, null]);
      });
    });

    test("events that come before the plug-in's answer are heard; events and answers that break the protocol reject as unexpected-answer, progress of another shape is not passed on", limit, async () => {
      await open(bridge, {}, async (page) => {
        await page.evaluate(helpers);
        const out = await page.evaluate(async (script) => {
          const { sdk, session, control } = window.__t;
          const send = (detail) => window.dispatchEvent(new CustomEvent("vn-track-capture", { detail }));

          // The answer comes after the capture's first event.
          if (script) {
            control.hold.beginTrackCapture = true;
          } else {
            session.handlers.beginTrackCapture = async (payload, { next, wait }) => {
              const answer = await next();
              await wait(400);
              return answer;
            };
          }
          const heard = [];
          const beginning = sdk.captureTrack({ onProgress: (event) => heard.push(event) });
          await window.__until(() => window.__events.length === 1);
          if (script) {
            control.hold.beginTrackCapture = false;
            control.release();
          }
          delete session.handlers.beginTrackCapture;
          const capture = await beginning;
          await window.__until(() => heard.length >= 2);
          const heardEarly = heard.length;
          const sameAsSent = JSON.stringify(heard.slice(0, 2)) === JSON.stringify(window.__events.slice(0, 2).map((e) => e.detail));

          // Progress of another shape, or of another capture, is not passed on.
          const base = { captureId: capture.captureId, status: "recording", seconds: 1, droppedFrames: 0, sampleRate: 48000, channels: 2, startSample: null, startPpq: null };
          const before = heard.length;
          send({ ...base, seconds: "1" });
          send({ ...base, droppedFrames: 1.5 });
          send({ ...base, status: "paused" });
          send({ ...base, captureId: "f".repeat(32) });
          send({ ...base, captureId: "f".repeat(32), status: "failed", error: "A track capture is already running." });
          send(null);
          const passedOn = heard.length - before;
          // A final event that breaks the protocol ends the capture; its file, if it names one, is released.
          send({ ...base, status: "finished", reason: "bored", file: { ok: true, fileId: "e".repeat(32), name: "x.wav", size: 44, type: "audio/wav", lastModified: 0 } });
          const broken = await window.__settle(capture.finished);
          await window.__until(() => window.__calls("releaseDroppedFile").length === 1);
          const releasedId = window.__calls("releaseDroppedFile")[0].fileId;
          await sdk.call("cancelTrackCapture", { captureId: capture.captureId });

          session.handlers.beginTrackCapture = () => ({ ok: true, captureId: "not an id" });
          const badAnswer = await window.__settle(sdk.captureTrack());
          session.handlers.beginTrackCapture = () => ({ ok: true });
          const noId = await window.__settle(sdk.captureTrack());
          delete session.handlers.beginTrackCapture;
          return { heardEarly, sameAsSent, first: heard[0].status, passedOn, broken: broken.error, releasedId, badAnswer: badAnswer.error, noId: noId.error };
        }, bridge === "script");
        assert.ok(out.heardEarly >= 2);
        assert.ok(out.sameAsSent, "the event that came before the answer was not heard first");
        assert.equal(out.first, "recording");
        assert.equal(out.passedOn, 0);
        assert.deepEqual([out.broken.kind, out.broken.code, out.broken.method], ["protocol", "unexpected-answer", "vnTrackCapture"]);
        assert.equal(out.releasedId, "e".repeat(32));
        assert.deepEqual([out.badAnswer.kind, out.badAnswer.code], ["protocol", "unexpected-answer"]);
        assert.deepEqual([out.noId.kind, out.noId.code], ["protocol", "unexpected-answer"]);
      });
    });
  });
}

describe("the mock's track capture in a page's own tests", () => {
  test("bad codes and counts throw; after uninstall() no capture event reaches the page", limit, async () => {
    await open(null, {}, async (page) => {
      await page.evaluate(helpers);
      const out = await page.evaluate(async () => {
        const { sdk } = window.__t;
        const { installMockBridge } = await import("/sdk/mock.js");
        const mock = installMockBridge();
        const thrown = [() => mock.session.failTrackCapture("track-capture-busy"), () => mock.session.dropTrackCaptureFrames(-1), () => mock.session.dropTrackCaptureFrames(1.5)].map((make) => {
          try {
            make();
            return "made";
          } catch (error) {
            return error.name;
          }
        });
        const idle = [mock.session.failTrackCapture(), mock.session.dropTrackCaptureFrames(1), mock.session.trackCapture];
        const capture = await sdk.captureTrack({ start: "on-play" });
        const waiting = mock.session.dropTrackCaptureFrames(1);
        mock.uninstall();
        mock.session.setHostContext({ playing: true });
        await window.__sleep(700);
        return { thrown, idle, waiting, events: window.__events.length, captureId: capture.captureId };
      });
      assert.deepEqual(out.thrown, ["TypeError", "TypeError", "TypeError"]);
      assert.deepEqual(out.idle, [false, false, null]);
      assert.equal(out.waiting, false);
      assert.equal(out.events, 0);
    });
  });
});

// Capture panel, on the page SDK: captures what passes through the plug-in's
// track (at once or from the host's play, until Stop, the host's stop or a
// number of seconds), shows the seconds and dropped frames while it runs,
// then reads the WAV to its end as the Import panel reads a drop, hashing
// each chunk (SHA-256), shows its size and digest and releases it.
//
// For unattended runs, ?capture=<start>,<stop>,<maxSeconds> begins a capture
// once the page is ready (e.g. ?capture=now,manual,1 or
// ?capture=on-play,on-stop,30; an empty part takes the default), and
// captureStopMs=N / captureCancelMs=N stop or cancel it N ms after it began.
// Every capture is reported: "track-capture-begun", "track-capture-progress"
// (each event), then "track-capture-file" or "track-capture-failed".

import { captureTrack } from "/sdk/index.js";

const app = window.VarnelApp;
const Sha256 = window.VarnelSha256;

const formatBytes = (n) => app.formatBytes(n);

function describeFormat({ sampleRate, channels }) {
  return sampleRate === null ? "" : `${sampleRate} Hz · ${channels} ch`;
}

function errorFields(error) {
  return { code: (error && error.code) || null, message: error && error.message ? error.message : String(error) };
}

// "<start>,<stop>,<maxSeconds>" as captureTrack's options; the SDK judges the values.
function optionsFromQuery(text) {
  const [start, stop, maxSeconds] = text.split(",");
  const options = {};
  if (start) {
    options.start = start;
  }
  if (stop) {
    options.stop = stop;
  }
  if (maxSeconds) {
    options.maxSeconds = Number(maxSeconds);
  }
  return options;
}

function delayFromQuery(query, name) {
  const ms = Number(query.get(name));
  return Number.isFinite(ms) && ms >= 0 && query.has(name) ? ms : null;
}

// Reads a captured file to its end, hashing each chunk; the page releases it after.
async function hashFile(file) {
  const hash = new Sha256();
  let bytesRead = 0;
  const reader = file.stream({ release: false }).getReader();
  for (let part = await reader.read(); !part.done; part = await reader.read()) {
    hash.update(part.value);
    bytesRead += part.value.length;
  }
  return { sha256: hash.hex(), bytesRead };
}

function init(panel) {
  const body = panel.body;
  body.innerHTML =
    '<div class="capture-row">' +
    '  <label><input type="checkbox" class="capture-on-play"> start on play</label>' +
    '  <label><input type="checkbox" class="capture-on-stop"> end on stop</label>' +
    '  <label>at most <input type="number" class="capture-max" min="0.1" max="3600" step="any" value="600"> s</label>' +
    "</div>" +
    '<div class="buttons">' +
    '  <button type="button" class="capture-start">Capture</button>' +
    '  <button type="button" class="capture-stop" disabled>Stop</button>' +
    '  <button type="button" class="capture-cancel" disabled>Cancel</button>' +
    "</div>" +
    '<dl class="kv capture-fields">' +
    '  <dt>status</dt><dd data-capture="status">–</dd>' +
    '  <dt>seconds</dt><dd data-capture="seconds">–</dd>' +
    '  <dt>dropped</dt><dd data-capture="droppedFrames">–</dd>' +
    '  <dt>format</dt><dd data-capture="format">–</dd>' +
    '  <dt>file</dt><dd data-capture="name">–</dd>' +
    '  <dt>size</dt><dd data-capture="size">–</dd>' +
    '  <dt>SHA-256</dt><dd data-capture="sha256" class="capture-digest">–</dd>' +
    "</dl>";

  const startButton = body.querySelector(".capture-start");
  const stopButton = body.querySelector(".capture-stop");
  const cancelButton = body.querySelector(".capture-cancel");
  const onPlay = body.querySelector(".capture-on-play");
  const onStop = body.querySelector(".capture-on-stop");
  const maxInput = body.querySelector(".capture-max");
  let running = null;

  function show(field, value) {
    panel.showField("capture", field, value);
  }

  function showProgress(event) {
    show("status", event.status);
    show("seconds", `${event.seconds.toFixed(2)} s`);
    show("droppedFrames", event.droppedFrames);
    show("format", describeFormat(event));
    app.report("track-capture-progress", { detail: event });
  }

  function setRunning(capture) {
    running = capture;
    startButton.disabled = !!capture;
    stopButton.disabled = !capture;
    cancelButton.disabled = !capture;
  }

  function failed(stage, captureId, error) {
    const fields = errorFields(error);
    panel.setStatus(`${stage === "begin" ? "not begun" : "failed"}: ${fields.message}`, true);
    app.log("error", `track capture ${stage}: ${fields.message}`);
    app.report("track-capture-failed", { stage, captureId, ...fields });
  }

  async function keep(file) {
    show("name", file.name);
    show("size", formatBytes(file.size));
    show("format", describeFormat(file));
    panel.setStatus(`reading the capture (${file.reason})…`);
    let digest;
    try {
      digest = await hashFile(file);
    } catch (error) {
      await file.release().catch(() => {});
      failed("read", file.captureId, error);
      return;
    }
    show("sha256", digest.sha256);
    let released;
    try {
      released = await file.release();
    } catch (error) {
      released = { error: errorFields(error) };
    }
    panel.setStatus(`captured: ${file.reason}`);
    const { name, size, sampleRate, channels, startSample, startPpq, seconds, droppedFrames, reason, captureId } = file;
    app.report("track-capture-file", {
      captureId, size, sha256: digest.sha256, bytesRead: digest.bytesRead, name, sampleRate, channels, startSample, startPpq,
      seconds, droppedFrames, reason, released,
    });
  }

  // One capture from begin to its file (or failure); `plan` stops or cancels it after a while.
  async function run(options, plan = {}) {
    setRunning({});
    ["seconds", "droppedFrames", "format", "name", "size", "sha256"].forEach((field) => show(field, null));
    show("status", "beginning");
    panel.setStatus("");
    let capture;
    try {
      capture = await captureTrack({ ...options, onProgress: showProgress });
    } catch (error) {
      setRunning(null);
      show("status", null);
      failed("begin", null, error);
      return;
    }
    setRunning(capture);
    app.report("track-capture-begun", { captureId: capture.captureId, options });
    if (plan.stopMs !== null && plan.stopMs !== undefined) {
      setTimeout(() => capture.stop().catch(() => {}), plan.stopMs);
    }
    if (plan.cancelMs !== null && plan.cancelMs !== undefined) {
      setTimeout(() => capture.cancel().catch(() => {}), plan.cancelMs);
    }
    let file;
    try {
      file = await capture.finished;
    } catch (error) {
      setRunning(null);
      failed("capture", capture.captureId, error);
      return;
    }
    setRunning(null);
    await keep(file);
  }

  startButton.addEventListener("click", () => {
    const options = { start: onPlay.checked ? "on-play" : "now", stop: onStop.checked ? "on-stop" : "manual" };
    if (maxInput.value !== "") {
      options.maxSeconds = Number(maxInput.value);
    }
    run(options);
  });
  stopButton.addEventListener("click", () => {
    if (running && running.stop) {
      running.stop().catch(() => {});
    }
  });
  cancelButton.addEventListener("click", () => {
    if (running && running.cancel) {
      running.cancel().catch(() => {});
    }
  });

  if (!app.nativeBridge()) {
    panel.setStatus("bridge unavailable: nothing can be captured", true);
  }
  const query = new URLSearchParams(location.search);
  if (query.has("capture")) {
    run(optionsFromQuery(query.get("capture")), { stopMs: delayFromQuery(query, "captureStopMs"), cancelMs: delayFromQuery(query, "captureCancelMs") });
  }
}

if (app) {
  app.registerPanel("capture", init);
}

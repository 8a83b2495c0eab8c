// The plug-in's bridge session in the page: the same dispatch table, payload
// rules, answers and fixed messages as the native session, with staged files
// kept as Blobs and exported files kept in memory. The shared table of
// bridge cases (tests/shared/bridge-cases.json) runs against both.

import { encodeBase64 } from "./base64.js";
import { messageCodes } from "./codes.js";
import { checkJsonValue, maximumStateNesting } from "./json-value.js";

export const bridgeVersion = "0.1.0";
export const pluginVersion = "1.2.0";
export const releaseTag = "vst-v1.2.0";
export const platform = "macos";
export const architecture = "x64";
export const defaultVstUrl = "https://app.varnel.example/vst";
export const authCallbackPath = "/varnel-vst/auth/callback";
export const defaultDragOutDirectory = "/mock/Varnel/VST Drag Out";

const maximumChunkBytes = 1048576;
const signInLifetimeMs = 300000;
// The plug-in's per-session limits (docs/protocol.md, "Limits per editor session").
const maximumOpenTransfers = 16;
const maximumChunkBase64Bytes = 8 * 1024 * 1024;
const maximumStagedFiles = 1024;
// What the plug-in keeps for a page: JSON text of at most 1 MiB (UTF-8 bytes).
const maximumStateBytes = 1048576;
// The position alone reaches the page at most this often.
const positionIntervalMs = 100;
// A track capture's events reach the page at most four times a second.
const captureEventIntervalMs = 250;
const defaultCaptureSeconds = 600;
const maximumCaptureSeconds = 3600;
// What the mock's host plays through the track: a 440 Hz sine at half scale,
// each channel a quarter period ahead of the one before, at the host's rate
// (48 kHz until the host gives one), in stereo.
const captureToneHz = 440;
const captureToneLevel = 0.5;
const defaultCaptureRate = 48000;
const captureChannels = 2;
const captureStarts = ["now", "on-play"];
const captureStops = ["manual", "on-stop"];

const audioTypes = {
  wav: "audio/wav",
  aif: "audio/aiff",
  aiff: "audio/aiff",
  flac: "audio/flac",
  mp3: "audio/mpeg",
  m4a: "audio/mp4",
  aac: "audio/aac",
  ogg: "audio/ogg",
};

const mimeExtensionRows = [
  [["midi", "mid"], ".mid"],
  [["wav", "wave"], ".wav"],
  [["flac"], ".flac"],
  [["aiff", "aifc"], ".aiff"],
  [["aac"], ".aac"],
  [["m4a", "mp4"], ".m4a"],
  [["ogg", "opus"], ".ogg"],
  [["mpeg", "mp3"], ".mp3"],
];

// --- payload and answer conventions -----------------------------------------

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// juce::var's string conversion of a JSON value.
function varToString(value) {
  if (typeof value === "string") {
    return value;
  }
  if (typeof value === "number") {
    return Number.isInteger(value) ? String(value) : String(value);
  }
  if (typeof value === "boolean") {
    return value ? "1" : "0";
  }
  return "";
}

export function readPayloadString(payload, name) {
  return isObject(payload) ? varToString(payload[name]) : "";
}

export function readPayloadInteger(payload, name, fallback) {
  if (!isObject(payload)) {
    return fallback;
  }
  const value = payload[name];
  if (typeof value === "number") {
    return Number.isFinite(value) ? Math.trunc(value) : fallback;
  }
  if (typeof value === "string") {
    const match = /^[ \t\n\v\f\r]*([+-]?\d+)/.exec(value);
    return match ? Number(match[1]) : 0;
  }
  return fallback;
}

function ok(fields = {}) {
  return { ok: true, ...fields };
}

function error(method, message) {
  return { ok: false, status: "error", method, message };
}

export function unsupported(method) {
  return { status: "unsupported", method, message: `${method} is not implemented in this native skeleton yet.` };
}

// A promise that never settles: what a call meets once the plug-in is gone.
export function never() {
  return new Promise(() => {});
}

function newId() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// --- names ---------------------------------------------------------------------

function normalisedExtension(extension) {
  let text = String(extension).trim().toLowerCase();
  if (text.startsWith(".")) {
    text = text.slice(1);
  }
  return text;
}

export function isSupportedAudioExtension(extension) {
  return Object.prototype.hasOwnProperty.call(audioTypes, normalisedExtension(extension));
}

function fileExtension(name) {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot) : "";
}

const defaultDragOutFileName = "varnel-audio.wav";

function isDirectoryAlias(name) {
  return name === "" || name === "." || name === "..";
}

export function sanitizeDragOutFileName(fileName) {
  const text = String(fileName).trim().replace(/\\/g, "/");
  const last = text.slice(text.lastIndexOf("/") + 1);
  if (isDirectoryAlias(last)) {
    return defaultDragOutFileName;
  }
  let cleaned = "";
  for (const c of last) {
    cleaned += c.codePointAt(0) < 32 || '"*/:<>?|'.includes(c) ? "_" : c;
  }
  cleaned = cleaned.trim();
  return isDirectoryAlias(cleaned) ? defaultDragOutFileName : cleaned;
}

export function resolveDragOutFileName(fileName, mimeType) {
  const name = sanitizeDragOutFileName(fileName);
  const dot = name.lastIndexOf(".");
  const extension = dot >= 0 ? name.slice(dot).trim().toLowerCase() : "";
  if (isSupportedAudioExtension(extension) || extension === ".mid" || extension === ".midi") {
    return name;
  }
  const type = String(mimeType).trim().toLowerCase();
  let chosen = ".wav";
  for (const [words, ext] of mimeExtensionRows) {
    if (words.some((word) => type.includes(word))) {
      chosen = ext;
      break;
    }
  }
  return (dot > 0 ? name.slice(0, dot) : name) + chosen;
}

// juce::Base64::convertFromBase64: whole groups of four, "=" only in a
// group's last two places, nothing else. (A character outside the alphabet
// fails the text wherever it stands, so code units serve as well as JUCE's
// code points.)
function base64Value(code, place) {
  if (code >= 65 && code <= 90) {
    return code - 65;
  }
  if (code >= 97 && code <= 122) {
    return code - 97 + 26;
  }
  if (code >= 48 && code <= 57) {
    return code - 48 + 52;
  }
  if (code === 43) {
    return 62;
  }
  if (code === 47) {
    return 63;
  }
  return code === 61 && place > 1 ? 64 : -1;
}

function decodeJuceBase64(text) {
  if (text.length % 4 !== 0) {
    return null;
  }
  const out = new Uint8Array((text.length / 4) * 3);
  let written = 0;
  for (let at = 0; at < text.length; at += 4) {
    const a = base64Value(text.charCodeAt(at), 0);
    const b = base64Value(text.charCodeAt(at + 1), 1);
    const c = base64Value(text.charCodeAt(at + 2), 2);
    const d = base64Value(text.charCodeAt(at + 3), 3);
    if (a < 0 || b < 0 || c < 0 || d < 0) {
      return null;
    }
    out[written++] = ((a << 2) | (b >> 4)) & 255;
    if (c < 64) {
      out[written++] = ((b << 4) | (c >> 2)) & 255;
      if (d < 64) {
        out[written++] = ((c << 6) | d) & 255;
      }
    }
  }
  return out.subarray(0, written);
}

// The plug-in measures a chunk in UTF-8 bytes, as its strings hold it.
function utf8Length(text) {
  let bytes = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code >= 0x80) {
      // Two bytes below U+0800, three above; a surrogate pair's four are two per unit.
      bytes += code < 0x800 || (code >= 0xd800 && code <= 0xdfff) ? 1 : 2;
    }
  }
  return bytes;
}

// --- the instance's kept state -----------------------------------------------------

const hasOwn = (value, name) => Object.prototype.hasOwnProperty.call(value, name);

// The plug-in's text for one of its codes (codes.js holds each text once).
function textOf(code) {
  return messageCodes.find((row) => row.code === code).message;
}

// Bytes of a string in the plug-in's JSON text: its UTF-8 bytes and quotes,
// control characters escaped, a NUL or half a surrogate pair read as U+FFFD.
function jsonStringBytes(text) {
  let bytes = 2;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code === 0) {
      bytes += 3;
    } else if (code < 0x20) {
      bytes += [8, 9, 10, 12, 13].includes(code) ? 2 : 6;
    } else if (code === 0x22 || code === 0x5c) {
      bytes += 2;
    } else if (code < 0x80) {
      bytes += 1;
    } else if (code < 0x800) {
      bytes += 2;
    } else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i += 1;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

/**
 * What the plug-in's limits count of a value: the bytes of its JSON text as
 * the plug-in writes it (", " and ": " between parts), and how deeply its
 * arrays and objects nest. Numbers are counted as the page writes them; the
 * plug-in's form of a fraction may differ by a byte or two. Counted without
 * recursion; the bytes only up to the first past the limit.
 */
function measureKeptJson(value) {
  let bytes = 0;
  let depth = 0;
  const stack = [[value, 0]];
  while (stack.length > 0 && bytes <= maximumStateBytes) {
    const [current, around] = stack.pop();
    if (typeof current === "string") {
      bytes += jsonStringBytes(current);
    } else if (current === null || typeof current !== "object") {
      bytes += String(JSON.stringify(current) ?? "null").length;
    } else {
      const keys = Array.isArray(current) ? null : Object.keys(current);
      const count = keys ? keys.length : current.length;
      depth = Math.max(depth, around + 1);
      bytes += 2 + 2 * Math.max(0, count - 1);
      for (let i = 0; i < count; i += 1) {
        if (keys) {
          bytes += jsonStringBytes(keys[i]) + 2;
        }
        stack.push([current[keys ? keys[i] : i], around + 1]);
      }
    }
  }
  return { bytes, depth };
}

// Why the plug-in would refuse to keep a value: "too-large", "too-deep", or null.
function keepingProblem(value) {
  const { bytes, depth } = measureKeptJson(value);
  return bytes > maximumStateBytes ? "too-large" : depth > maximumStateNesting ? "too-deep" : null;
}

// The value as the plug-in keeps and answers it: a copy, each NUL and each
// half of a surrogate pair in its texts read as U+FFFD. Only for values
// within the nesting limit.
function keptCopy(value) {
  if (typeof value === "string") {
    return value.toWellFormed().replace(/\0/g, "\ufffd");
  }
  if (Array.isArray(value)) {
    return value.map(keptCopy);
  }
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [keptCopy(key), keptCopy(item)]));
  }
  return value;
}

function describeProblem(found) {
  return `${found.path ? `its ${found.path}` : "it"} is ${found.what}`;
}

// --- the host's context ---------------------------------------------------------------

/** The context of a host that has said nothing: every field null. */
export function emptyHostContext() {
  return {
    sampleRate: null,
    tempo: null,
    timeSignature: null,
    playing: null,
    recording: null,
    looping: null,
    loop: null,
    position: { seconds: null, samples: null, ppq: null, barStartPpq: null },
    track: { name: null, colour: null, index: null },
  };
}

const isNumber = (value) => typeof value === "number" && Number.isFinite(value);
const isCount = (value) => Number.isInteger(value) && value > 0;

// Each field a host gives: whether a value is one it can give, and its copy.
const hostFields = {
  sampleRate: [(v) => isNumber(v) && v > 0, (v) => v],
  tempo: [(v) => isNumber(v) && v > 0, (v) => v],
  timeSignature: [(v) => isObject(v) && isCount(v.numerator) && isCount(v.denominator), (v) => ({ numerator: v.numerator, denominator: v.denominator })],
  playing: [(v) => typeof v === "boolean", (v) => v],
  recording: [(v) => typeof v === "boolean", (v) => v],
  looping: [(v) => typeof v === "boolean", (v) => v],
  loop: [(v) => isObject(v) && isNumber(v.startPpq) && isNumber(v.endPpq), (v) => ({ startPpq: v.startPpq, endPpq: v.endPpq })],
};
const positionFields = {
  seconds: isNumber,
  samples: Number.isSafeInteger,
  ppq: isNumber,
  barStartPpq: isNumber,
};
const trackFields = {
  name: (v) => typeof v === "string",
  colour: (v) => typeof v === "string" && /^#[0-9a-fA-F]{6}$/.test(v),
  index: Number.isSafeInteger,
};

function refuseHostValue(name, value) {
  let shown;
  try {
    shown = JSON.stringify(value);
  } catch {
    shown = undefined;
  }
  return new TypeError(`setHostContext: ${name} cannot be ${shown ?? String(value)}.`);
}

/**
 * The context after a host's changes: fields it names replace the old ones
 * (null: the host no longer gives it); `position` and `track` change field by
 * field. As the plug-in takes a track's details, a name, colour or index
 * left out or null keeps the last one, and so does an empty name.
 * @throws TypeError for a field no host gives, or a value it cannot be.
 */
function changedHostContext(context, changes) {
  if (!isObject(changes)) {
    throw new TypeError("setHostContext takes an object of the fields that change.");
  }
  const next = { ...context, position: { ...context.position }, track: { ...context.track } };
  for (const [name, value] of Object.entries(changes)) {
    if (name === "position" || name === "track") {
      const rules = name === "position" ? positionFields : trackFields;
      if (!isObject(value)) {
        throw refuseHostValue(name, value);
      }
      for (const [field, fieldValue] of Object.entries(value)) {
        if (!hasOwn(rules, field) || (fieldValue !== null && fieldValue !== undefined && !rules[field](fieldValue))) {
          throw refuseHostValue(`${name}.${field}`, fieldValue);
        }
        if (name === "position") {
          next.position[field] = fieldValue ?? null;
        } else if (fieldValue !== null && fieldValue !== undefined && !(field === "name" && fieldValue.trim() === "")) {
          next.track[field] = field === "colour" ? fieldValue.toLowerCase() : fieldValue;
        }
      }
    } else if (hasOwn(hostFields, name)) {
      const [canBe, copy] = hostFields[name];
      if (value !== null && !canBe(value)) {
        throw refuseHostValue(name, value);
      }
      next[name] = value === null ? null : copy(value);
    } else {
      throw new TypeError(`setHostContext: a host gives no field ${JSON.stringify(name)}.`);
    }
  }
  return next;
}

const positionText = (context) => JSON.stringify(context.position);
const besidesPositionText = (context) => JSON.stringify({ ...context, position: null });

// --- the track capture --------------------------------------------------------------

// { start, stop, maxSeconds } of a beginTrackCapture payload (null and
// absent fields take their defaults), or null when the plug-in refuses them.
function readCaptureOptions(payload) {
  const given = isObject(payload) ? payload : {};
  const pick = (name, fallback) => (given[name] === undefined || given[name] === null ? fallback : given[name]);
  const options = { start: pick("start", "now"), stop: pick("stop", "manual"), maxSeconds: pick("maxSeconds", defaultCaptureSeconds) };
  const { start, stop, maxSeconds } = options;
  const valid = captureStarts.includes(start) && captureStops.includes(stop) &&
    typeof maxSeconds === "number" && Number.isFinite(maxSeconds) && maxSeconds > 0 && maxSeconds <= maximumCaptureSeconds;
  return valid ? options : null;
}

function captureFileName(trackName, at) {
  const d = new Date(at);
  const two = (n) => String(n).padStart(2, "0");
  const stamp = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}-${two(d.getMinutes())}-${two(d.getSeconds())}`;
  return trackName ? `${trackName} capture ${stamp}.wav` : `Track capture ${stamp}.wav`;
}

// The 44-byte header of a WAV of 32-bit float frames: RIFF, a 16-byte fmt
// chunk (format 3), then the data chunk.
function wavHeader(frames, sampleRate, channels) {
  const header = new DataView(new ArrayBuffer(44));
  const dataBytes = frames * channels * 4;
  const tag = (at, text) => [...text].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
  tag(0, "RIFF");
  header.setUint32(4, 36 + dataBytes, true);
  tag(8, "WAVE");
  tag(12, "fmt ");
  header.setUint32(16, 16, true);
  header.setUint16(20, 3, true);
  header.setUint16(22, channels, true);
  header.setUint32(24, sampleRate, true);
  header.setUint32(28, sampleRate * channels * 4, true);
  header.setUint16(32, channels * 4, true);
  header.setUint16(34, 32, true);
  tag(36, "data");
  header.setUint32(40, dataBytes, true);
  return header.buffer;
}

// The captured audio as the plug-in writes it: interleaved little-endian float32 frames.
function capturedWav(frames, sampleRate, channels) {
  const rate = Math.round(sampleRate);
  const parts = [wavHeader(frames, rate, channels)];
  const framesPerPart = 65536;
  for (let first = 0; first < frames; first += framesPerPart) {
    const count = Math.min(framesPerPart, frames - first);
    const part = new DataView(new ArrayBuffer(count * channels * 4));
    for (let i = 0; i < count; i += 1) {
      const phase = (2 * Math.PI * captureToneHz * (first + i)) / sampleRate;
      for (let c = 0; c < channels; c += 1) {
        part.setFloat32((i * channels + c) * 4, captureToneLevel * Math.sin(phase + (c * Math.PI) / 2), true);
      }
    }
    parts.push(part.buffer);
  }
  return parts;
}

// --- the session ------------------------------------------------------------------

/**
 * Options: hostKind ("vst3"), dragOutDirectory, dragOut ("accept",
 * "decline" or "unavailable": what the host does with a drag-out request),
 * now (clock in ms), onOpenUrl(url) (a successful openExternalUrl), and
 * handlers (method -> handler(payload, context)) answering calls in the
 * session's place: see handleBridgeCall.
 */
export class MockSession {
  constructor(options = {}) {
    const kind = String(options.hostKind ?? "vst3").trim().toLowerCase();
    this.hostKind = kind || "vst";
    this.dragOutDirectory = options.dragOutDirectory ?? defaultDragOutDirectory;
    this.dragOut = options.dragOut ?? "accept";
    this.now = options.now ?? (() => Date.now());
    this.onOpenUrl = options.onOpenUrl ?? null;
    this.handlers = { ...(options.handlers ?? {}) };
    this.stagedFiles = new Map();
    this.transfers = new Map();
    this.nativeFiles = new Map();
    this.finishedNames = new Set();
    this.signIn = null;
    this.calls = [];
    this.timers = new Set();
    this.stopped = false;
    this.onHostEvent = options.onHostEvent ?? null;
    this.kept = { instanceId: null, state: null };
    if (options.instanceState !== undefined) {
      this.takeSavedState(options.instanceState, "instanceState");
    }
    this.context = changedHostContext(emptyHostContext(), options.hostContext ?? {});
    // What the page was last told; a new page starts from getHostContext.
    this.sentContext = this.context;
    this.sentContextAt = -Infinity;
    this.positionPending = false;
    // The capture that runs (waiting or recording); one at a time.
    this.runningCapture = null;
  }

  static get dispatchedMethods() {
    return Object.keys(dispatch);
  }

  /**
   * One answer per call, as the native session gives it. A handler for the
   * method answers first: what it returns (or resolves with) is the answer,
   * undefined leaves the call to the session, and a throw or rejection makes
   * the bridge's promise reject (a call that never reached the plug-in). Its
   * context has `next()` (the session's own answer), `wait(ms)` and the
   * `session`. A finish that a handler answers drops its transfer whatever
   * the answer, as the plug-in's finish does. Once the session is stopped,
   * no call settles any more: neither one still waiting nor a later one.
   */
  async handleBridgeCall(method, payload) {
    if (this.stopped) {
      return never();
    }
    const name = String(method ?? "");
    this.calls.push([name, payload]);
    // Checked again as the answer leaves: a handler may have waited past stop().
    return this.handledAnswer(name, payload).then(
      (answer) => (this.stopped ? never() : answer),
      (error) => (this.stopped ? never() : Promise.reject(error)),
    );
  }

  async handledAnswer(name, payload) {
    const handler = Object.prototype.hasOwnProperty.call(this.handlers, name) ? this.handlers[name] : undefined;
    if (typeof handler === "function") {
      const context = { method: name, session: this, next: () => this.answer(name, payload), wait: (ms) => this.wait(ms) };
      const answer = await handler(payload, context);
      if (answer !== undefined) {
        this.afterHandlerAnswer(name, payload);
        return answer;
      }
    }
    return this.answer(name, payload);
  }

  // What the plug-in does at a call whatever it answers, kept when a handler
  // answers in the session's place: a finish drops its transfer even when it fails.
  afterHandlerAnswer(name, payload) {
    if (name === "finishCachedArtifactWrite") {
      this.transfers.delete(readPayloadString(payload, "transferId"));
    }
  }

  /** The session's own answer, without the handlers. */
  async answer(method, payload) {
    const name = String(method ?? "");
    const handler = Object.prototype.hasOwnProperty.call(dispatch, name) ? dispatch[name] : null;
    if (!handler) {
      return unsupported(name);
    }
    try {
      return await handler.call(this, payload);
    } catch {
      return error(name, "The native bridge could not complete this call.");
    }
  }

  /** Resolves after `ms`, unless cancelTimers() or stop() comes first (then never). */
  wait(ms) {
    if (this.stopped) {
      return never();
    }
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        resolve();
      }, ms);
      this.timers.add(timer);
    });
  }

  /** Stops every wait still running: what was waiting never goes on. */
  cancelTimers() {
    for (const timer of this.timers) {
      clearTimeout(timer);
    }
    this.timers.clear();
  }

  /**
   * The plug-in gone for good: every wait, call and answer still to come
   * never goes on (as when the editor closes), now and later.
   */
  stop() {
    this.stopped = true;
    this.cancelTimers();
  }

  /**
   * The answer the plug-in gives `method` for the failure `code` (one of
   * the plug-in's codes, "native-failure" for a message the SDK does not
   * know, "unexpected-answer" for an answer that breaks the protocol).
   */
  failureAnswer(code, method, payload) {
    const name = String(method ?? "");
    if (code === "method-unsupported") {
      return unsupported(name);
    }
    if (code === "native-failure") {
      return error(name, "The mock plug-in failed this call.");
    }
    if (code === "unexpected-answer") {
      return "not an answer";
    }
    const row = messageCodes.find((r) => r.code === code);
    if (!row) {
      throw new TypeError(`No answer of the plug-in carries the code ${JSON.stringify(code)}.`);
    }
    const message = row.prefix ? `${row.message}Permission denied` : row.message;
    if (code === "native-integration-unavailable") {
      return { status: "unsupported", message };
    }
    if (code === "drag-out-declined") {
      const file = this.nativeFiles.get(readPayloadString(payload, "nativeFileId") || readPayloadString(payload, "artifactId"));
      return { ok: false, status: "error", path: file ? file.path : "", message };
    }
    if (code === "external-url-declined") {
      return { ok: false, status: "error", url: readPayloadString(payload, "url").trim(), message };
    }
    if (name === "beginExternalAuthCallback" && code === "sign-in-listener-failed") {
      return { ok: false, status: "error", requestId: newId(), redirectUri: "", state: newId(), expiresAt: this.now() + signInLifetimeMs, message };
    }
    if (name === "pollExternalAuthCallback" && code.startsWith("sign-in-") && code !== "sign-in-not-active") {
      const status = code === "sign-in-expired" ? "expired" : code === "sign-in-cancelled" ? "cancelled" : "error";
      const attempt = this.signIn;
      const expiresAt = attempt ? attempt.expiresAt : this.now() + signInLifetimeMs;
      return { ok: false, status, requestId: readPayloadString(payload, "requestId"), expiresAt, message };
    }
    return error(name, message);
  }

  health() {
    return {
      ok: true,
      message: "Native bridge skeleton is available.",
      capabilities: {
        localFileImport: true,
        nativeDroppedFiles: true,
        urlImport: true,
        dragOutArtifacts: true,
        revealArtifacts: false,
        exportArtifactsToFolder: false,
        renderAndUploadCurrentStemsMix: false,
        browserFileApis: true,
        browserDownloadAnchors: false,
        supabaseRealtime: false,
        externalBrowserAuth: true,
      },
      version: bridgeVersion,
      bridgeVersion,
      pluginVersion,
      releaseTag,
      hostKind: this.hostKind,
      platform,
      architecture,
      vstUrl: defaultVstUrl,
      manifestUrl: `${defaultVstUrl}/manifest.json`,
    };
  }

  // --- dropped files --------------------------------------------------------

  /** Stages a dropped Blob/File under a new id; answers its record or the error shape. */
  stageFile(blob, name = blob && blob.name) {
    const fileName = String(name ?? "");
    if (!blob || typeof blob.size !== "number" || !isSupportedAudioExtension(fileExtension(fileName))) {
      return error("stageDroppedFile", "Dropped file is not a supported audio file.");
    }
    if (this.stagedFiles.size >= maximumStagedFiles) {
      return error("stageDroppedFile", "Too many dropped files are staged.");
    }
    const fileId = newId();
    this.stagedFiles.set(fileId, blob);
    return {
      ok: true,
      fileId,
      name: fileName,
      size: blob.size,
      type: audioTypes[normalisedExtension(fileExtension(fileName))],
      lastModified: Number(blob.lastModified) || 0,
    };
  }

  // --- exported files ----------------------------------------------------------

  /** The bytes of a finished export, by its nativeFileId. */
  exportedFile(nativeFileId) {
    return this.nativeFiles.get(nativeFileId) ?? null;
  }

  uniqueTargetName(fileName) {
    if (!this.finishedNames.has(fileName)) {
      return fileName;
    }
    const dot = fileName.lastIndexOf(".");
    const stem = dot >= 0 ? fileName.slice(0, dot) : fileName;
    const extension = dot >= 0 ? fileName.slice(dot) : "";
    for (let number = 1; number <= 9999; number += 1) {
      const candidate = `${stem} ${number}${extension}`;
      if (!this.finishedNames.has(candidate)) {
        return candidate;
      }
    }
    return `${stem} ${newId()}${extension}`;
  }

  // --- sign-in -------------------------------------------------------------------

  /**
   * The user's browser arriving at `url`: answers the HTTP status the
   * loopback listener would (200 accepted, 400 refused, 0 nobody listening).
   */
  visitCallback(url) {
    const attempt = this.signIn;
    if (!attempt || attempt.status !== "pending" || !attempt.redirectUri) {
      return 0;
    }
    const origin = `http://127.0.0.1:${attempt.port}`;
    const text = String(url);
    if (!text.startsWith(`${origin}/`)) {
      return 0;
    }
    const target = text.slice(origin.length);
    let parsed;
    try {
      parsed = new URL(target, origin);
    } catch {
      return 400;
    }
    if (parsed.pathname !== authCallbackPath || parsed.searchParams.get("state") !== attempt.state) {
      return 400;
    }
    attempt.status = "received";
    attempt.callbackUrl = origin + target;
    attempt.message = "";
    return 200;
  }

  // --- the instance's kept state and the host ------------------------------------

  /** What the instance keeps: { instanceId, state } (a copy). */
  get instanceState() {
    return JSON.parse(JSON.stringify(this.kept));
  }

  /** Keeps a page's value as the plug-in does: "kept", "forgotten", "too-large" or "too-deep" (nothing changes). */
  keepInstanceState(state) {
    const problem = keepingProblem(state);
    if (problem) {
      return problem;
    }
    if (state === null) {
      this.kept.state = null;
      return "forgotten";
    }
    this.kept.instanceId = this.kept.instanceId ?? newId();
    this.kept.state = keptCopy(state);
    return "kept";
  }

  // A saved state as a host hands it over; past the plug-in's limits it is
  // refused, and the instance starts with nothing kept.
  takeSavedState(saved, what) {
    if (!isObject(saved)) {
      throw new TypeError(`${what} takes { instanceId?, state }.`);
    }
    const state = saved.state === undefined ? null : saved.state;
    const found = checkJsonValue(state, Infinity);
    if (found) {
      throw new TypeError(`${what}: the state must be a JSON value, and ${describeProblem(found)}.`);
    }
    const fallbackId = state === null ? null : this.kept.instanceId ?? newId();
    const instanceId = saved.instanceId === undefined ? fallbackId : saved.instanceId;
    if (instanceId !== null && !(typeof instanceId === "string" && /^[0-9a-f]{32}$/.test(instanceId))) {
      throw new TypeError(`${what}: instanceId is 32 lower-case hex digits, or null.`);
    }
    const refused = state !== null && keepingProblem(state) !== null;
    this.kept = refused || (state === null && instanceId === null) ? { instanceId: null, state: null } : { instanceId, state: keptCopy(state) };
  }

  /**
   * The host restores a saved state (a project reloaded, a preset, an
   * undo): the instance keeps `saved.state` (null: nothing, as a project
   * saved before any was kept) under `saved.instanceId` (this instance's own
   * unless given); past the plug-in's limits it keeps nothing. The page gets
   * "vn-instance-state-restored" with what is kept now, which this answers.
   * @throws TypeError for a state that is not a JSON value, or an id that is not one.
   */
  restoreInstanceState(saved) {
    this.takeSavedState(saved, "restoreInstanceState");
    const restored = this.instanceState;
    this.sendHostEvent("vnInstanceStateRestored", restored);
    return this.instanceState;
  }

  /** What the host has said: the fields of getHostContext (a copy). */
  get hostContext() {
    return JSON.parse(JSON.stringify(this.context));
  }

  /**
   * The host changes some of its context, e.g. { tempo: 120, playing: true,
   * position: { ppq: 8 }, track: { name: "Lead" } }. The page hears it as the
   * plug-in tells it: a change besides the position at once, the position
   * alone at most every 100 ms (the latest one). Answers the whole context.
   * @throws TypeError for a field no host gives, or a value it cannot be.
   */
  setHostContext(changes) {
    this.context = changedHostContext(this.context, changes);
    this.pushHostContext();
    if (this.runningCapture) {
      this.followHostForCapture(this.runningCapture);
    }
    return this.hostContext;
  }

  pushHostContext() {
    if (besidesPositionText(this.context) !== besidesPositionText(this.sentContext)) {
      this.sendHostContext();
      return;
    }
    if (positionText(this.context) === positionText(this.sentContext) || this.positionPending) {
      return;
    }
    const since = this.now() - this.sentContextAt;
    if (since >= positionIntervalMs) {
      this.sendHostContext();
      return;
    }
    this.positionPending = true;
    this.wait(positionIntervalMs - since).then(() => {
      this.positionPending = false;
      if (positionText(this.context) !== positionText(this.sentContext)) {
        this.sendHostContext();
      }
    });
  }

  sendHostContext() {
    this.sentContext = this.context;
    this.sentContextAt = this.now();
    this.sendHostEvent("vnHostContext", this.hostContext);
  }

  // Told a moment later than the change, as the plug-in's checks tell it;
  // never once the session is stopped.
  sendHostEvent(name, payload) {
    this.wait(0).then(() => {
      if (this.onHostEvent) {
        this.onHostEvent(name, payload);
      }
    });
  }

  // --- the track capture ------------------------------------------------------------

  /**
   * The running capture (a copy), or null: { captureId, status ("waiting" or
   * "recording"), start, stop, maxSeconds, seconds, droppedFrames,
   * sampleRate, channels, startSample, startPpq }.
   */
  get trackCapture() {
    const capture = this.runningCapture;
    if (!capture) {
      return null;
    }
    const { captureId, status, seconds, droppedFrames, sampleRate, channels, startSample, startPpq } = this.captureEvent(capture);
    const { start, stop, maxSeconds } = capture.options;
    return { captureId, status, start, stop, maxSeconds, seconds, droppedFrames, sampleRate, channels, startSample, startPpq };
  }

  startCapture(options) {
    const capture = {
      captureId: newId(),
      options,
      status: "waiting",
      sampleRate: this.context.sampleRate ?? defaultCaptureRate,
      channels: captureChannels,
      fileName: captureFileName(this.context.track.name, this.now()),
      recordingSince: null,
      endedAt: null,
      played: false,
      droppedFrames: 0,
      startSample: null,
      startPpq: null,
      reason: null,
      error: null,
      file: null,
      cancelled: false,
      sentText: "",
    };
    this.runningCapture = capture;
    if (options.start === "now") {
      this.startRecording(capture);
    } else {
      this.followHostForCapture(capture);
    }
    this.sendCaptureEvents(capture);
    return capture;
  }

  startRecording(capture) {
    capture.status = "recording";
    capture.recordingSince = this.now();
    capture.startSample = this.context.position.samples;
    capture.startPpq = this.context.position.ppq;
    capture.played = this.context.playing === true;
  }

  // What the host's transport and format mean for a running capture.
  followHostForCapture(capture) {
    this.endAtMaxSeconds(capture);
    const { playing, sampleRate } = this.context;
    if (this.runningCapture !== capture) {
      return;
    }
    if (capture.status === "waiting") {
      capture.sampleRate = sampleRate ?? capture.sampleRate;
      if (playing === true) {
        this.startRecording(capture);
      }
      return;
    }
    if (sampleRate !== null && sampleRate !== capture.sampleRate) {
      this.endCapture(capture, "format-changed");
    } else if (playing === true) {
      capture.played = true;
    } else if (capture.options.stop === "on-stop" && capture.played) {
      this.endCapture(capture, "transport-stopped");
    }
  }

  // Frames in the file: what was recorded until now (or the end), at most maxSeconds' worth, without the dropped ones.
  capturedFrames(capture) {
    if (capture.recordingSince === null) {
      return 0;
    }
    const until = capture.endedAt ?? this.now();
    const elapsed = Math.floor(((until - capture.recordingSince) * capture.sampleRate) / 1000);
    const limit = Math.round(capture.options.maxSeconds * capture.sampleRate);
    return Math.max(0, Math.min(elapsed, limit) - capture.droppedFrames);
  }

  // A recording ends the moment it holds maxSeconds, whatever comes after.
  endAtMaxSeconds(capture) {
    if (capture.status === "recording" && this.now() - capture.recordingSince >= capture.options.maxSeconds * 1000) {
      this.endCapture(capture, "max-seconds");
    }
  }

  // Ends a running capture: its file is staged as a drop's is, or the capture fails.
  endCapture(capture, reason) {
    if (this.runningCapture !== capture) {
      return;
    }
    this.runningCapture = null;
    capture.endedAt = this.now();
    if (this.stagedFiles.size >= maximumStagedFiles) {
      this.failCapture(capture, "dropped-files-limit");
      return;
    }
    const frames = this.capturedFrames(capture);
    const wav = new File(capturedWav(frames, capture.sampleRate, capture.channels), capture.fileName, { type: "audio/wav", lastModified: this.now() });
    capture.file = this.stageFile(wav);
    capture.status = "finished";
    capture.reason = reason;
  }

  failCapture(capture, code) {
    this.runningCapture = null;
    capture.endedAt = capture.endedAt ?? this.now();
    capture.status = "failed";
    capture.error = textOf(code);
  }

  // The capture's "vnTrackCapture" payload, keys in the plug-in's order.
  captureEvent(capture) {
    const frames = this.capturedFrames(capture);
    const event = {
      captureId: capture.captureId,
      status: capture.status,
      seconds: frames / capture.sampleRate,
      droppedFrames: capture.droppedFrames,
      sampleRate: capture.sampleRate,
      channels: capture.channels,
      startSample: capture.startSample,
      startPpq: capture.startPpq,
    };
    if (capture.status === "finished") {
      event.reason = capture.reason;
      event.file = capture.file;
    } else if (capture.status === "failed") {
      event.error = capture.error;
    }
    return event;
  }

  // Every 250 ms while the capture runs: what changed since the last event,
  // and once its final event; nothing after a cancel.
  sendCaptureEvents(capture) {
    this.wait(captureEventIntervalMs).then(() => {
      if (capture.cancelled) {
        return;
      }
      this.endAtMaxSeconds(capture);
      const event = this.captureEvent(capture);
      const text = JSON.stringify(event);
      if (text !== capture.sentText) {
        capture.sentText = text;
        this.sendHostEvent("vnTrackCapture", event);
      }
      if (capture.status !== "finished" && capture.status !== "failed") {
        this.sendCaptureEvents(capture);
      }
    });
  }

  /**
   * The running capture fails as the plug-in's would: "track-capture-write-failed"
   * (the disk full) or "dropped-files-limit". Its "failed" event comes with
   * the next; answers whether a capture was running.
   */
  failTrackCapture(code = "track-capture-write-failed") {
    if (code !== "track-capture-write-failed" && code !== "dropped-files-limit") {
      throw new TypeError(`A track capture fails with "track-capture-write-failed" or "dropped-files-limit", not ${JSON.stringify(code)}.`);
    }
    const capture = this.runningCapture;
    if (capture) {
      this.failCapture(capture, code);
    }
    return !!capture;
  }

  /**
   * The audio thread could not hand `count` frames to the running recording
   * (they are absent from the file and counted in droppedFrames); answers
   * whether a capture was recording.
   */
  dropTrackCaptureFrames(count) {
    if (!Number.isSafeInteger(count) || count < 0) {
      throw new TypeError("dropTrackCaptureFrames takes a count of frames.");
    }
    const capture = this.runningCapture;
    if (!capture || capture.status !== "recording") {
      return false;
    }
    capture.droppedFrames += count;
    return true;
  }

  /** The pending sign-in attempt, if any: { requestId, state, redirectUri, status }. */
  get signInAttempt() {
    return this.signIn;
  }
}

// --- handlers for a page's own tests -------------------------------------------------

const answerOnlyCodes = new Set(["method-unsupported", "native-failure", "unexpected-answer"]);

function isAnswerCode(code) {
  return answerOnlyCodes.has(code) || messageCodes.some((row) => row.code === code);
}

// Failures no answer can stand for: the page's own doing, or no bridge at all.
const pageSideCodes = new Set(["native-bridge-missing", "aborted", "invalid-argument", "export-source-failed"]);

/**
 * A handler that fails its call with `code`: the plug-in's answer for that
 * code, as the plug-in shapes it for the method; "call-timed-out" never
 * answers, "native-call-rejected" rejects the bridge's promise.
 */
export function failWith(code) {
  const wanted = String(code);
  if (pageSideCodes.has(wanted)) {
    throw new TypeError(`"${wanted}" comes from the page's side of the bridge; no answer of the plug-in makes it.`);
  }
  if (wanted === "call-timed-out") {
    return () => never();
  }
  if (wanted === "native-call-rejected") {
    return () => Promise.reject(new Error("The mock bridge rejected this call."));
  }
  if (!isAnswerCode(wanted)) {
    throw new TypeError(`No answer of the plug-in carries the code ${JSON.stringify(wanted)}.`);
  }
  return (payload, context) => context.session.failureAnswer(wanted, context.method, payload);
}

/**
 * A handler whose answer (`then`'s, or the session's own) arrives `ms` late.
 * The call reaches the session at once, as the plug-in answers calls in the
 * order they come.
 */
export function delayAnswer(ms, then = undefined) {
  return async (payload, context) => {
    let answer = then ? await then(payload, context) : undefined;
    if (answer === undefined) {
      answer = await context.next();
    }
    await context.wait(ms);
    return answer;
  };
}

async function readDroppedFileChunk(payload) {
  const method = "readDroppedFileChunk";
  const fileId = readPayloadString(payload, "fileId");
  const blob = this.stagedFiles.get(fileId);
  if (!blob) {
    return error(method, "Dropped file is not staged.");
  }
  const length = blob.size;
  const offset = readPayloadInteger(payload, "offset", 0);
  if (offset < 0 || offset > length) {
    return error(method, "Dropped file chunk offset is outside the file.");
  }
  const requested = readPayloadInteger(payload, "size", maximumChunkBytes);
  const limit = requested < 2 ? 1 : Math.min(requested, maximumChunkBytes);
  const byteCount = Math.min(limit, length - offset);
  let bytes = new Uint8Array(0);
  if (byteCount > 0) {
    try {
      bytes = new Uint8Array(await blob.slice(offset, offset + byteCount).arrayBuffer());
    } catch {
      return error(method, "Could not read the dropped file.");
    }
    if (bytes.length === 0) {
      return error(method, "Could not read the dropped file.");
    }
  }
  const nextOffset = offset + bytes.length;
  return {
    ok: true,
    fileId,
    offset,
    size: bytes.length,
    nextOffset,
    done: nextOffset >= length,
    base64: bytes.length > 0 ? encodeBase64(bytes) : "",
  };
}

function releaseDroppedFile(payload) {
  this.stagedFiles.delete(readPayloadString(payload, "fileId"));
  return ok();
}

function beginCachedArtifactWrite(payload) {
  if (this.transfers.size >= maximumOpenTransfers) {
    return error("beginCachedArtifactWrite", "Too many native drag-out transfers are open.");
  }
  const fileName = this.uniqueTargetName(
    resolveDragOutFileName(readPayloadString(payload, "filename"), readPayloadString(payload, "mimeType")),
  );
  let transferId = newId();
  while (this.transfers.has(transferId)) {
    transferId = newId();
  }
  this.transfers.set(transferId, {
    fileName,
    chunks: [],
    expectedBytes: readPayloadInteger(payload, "size", -1),
    writtenBytes: 0,
    nextChunkIndex: 0,
  });
  return ok({ transferId, fileName });
}

function appendCachedArtifactChunk(payload) {
  const method = "appendCachedArtifactChunk";
  const transfer = this.transfers.get(readPayloadString(payload, "transferId"));
  if (!transfer) {
    return error(method, "Unknown native drag-out transfer.");
  }
  if (readPayloadInteger(payload, "chunkIndex", transfer.nextChunkIndex) !== transfer.nextChunkIndex) {
    return error(method, "Native drag-out chunks arrived out of order.");
  }
  const base64 = readPayloadString(payload, "base64");
  if (base64.length > maximumChunkBase64Bytes || utf8Length(base64) > maximumChunkBase64Bytes) {
    return error(method, "Native drag-out chunk is too large.");
  }
  const bytes = decodeJuceBase64(base64);
  if (!bytes) {
    return error(method, "Native drag-out chunk was not valid base64.");
  }
  transfer.chunks.push(bytes);
  transfer.writtenBytes += bytes.length;
  transfer.nextChunkIndex += 1;
  return ok({ writtenBytes: transfer.writtenBytes });
}

function finishCachedArtifactWrite(payload) {
  const method = "finishCachedArtifactWrite";
  const transferId = readPayloadString(payload, "transferId");
  const transfer = this.transfers.get(transferId);
  if (!transfer) {
    return error(method, "Unknown native drag-out transfer.");
  }
  this.transfers.delete(transferId);
  if (transfer.expectedBytes >= 0 && transfer.expectedBytes !== transfer.writtenBytes) {
    return error(method, "Native drag-out transfer ended with an unexpected byte count.");
  }
  const fileName = this.uniqueTargetName(transfer.fileName);
  this.finishedNames.add(fileName);
  const nativeFileId = newId();
  const path = `${this.dragOutDirectory}/${fileName}`;
  this.nativeFiles.set(nativeFileId, { fileName, path, blob: new Blob(transfer.chunks) });
  return ok({ nativeFileId, path, fileName, size: transfer.writtenBytes });
}

function cancelCachedArtifactWrite(payload) {
  this.transfers.delete(readPayloadString(payload, "transferId"));
  return ok();
}

function beginDragOutArtifact(payload) {
  const method = "beginDragOutArtifact";
  let id = readPayloadString(payload, "nativeFileId");
  if (id === "") {
    id = readPayloadString(payload, "artifactId");
  }
  const file = this.nativeFiles.get(id);
  if (!file) {
    return error(method, "Native drag-out file is not staged.");
  }
  if (this.dragOut === "unavailable") {
    return error(method, "Native drag-out is unavailable in this host.");
  }
  if (this.dragOut === "decline") {
    return { ok: false, status: "error", path: file.path, message: "The host did not accept the native drag-out request." };
  }
  return ok({ status: "dragging", path: file.path });
}

function openExternalUrl(payload) {
  const url = readPayloadString(payload, "url").trim();
  if (!/^https?:\/\//i.test(url)) {
    return error("openExternalUrl", "Only http and https URLs can be opened externally.");
  }
  if (this.onOpenUrl) {
    this.onOpenUrl(url);
  }
  return { ok: true, status: "opened", url };
}

function beginExternalAuthCallback() {
  const requestId = newId();
  const state = newId();
  const port = 49152 + Math.floor(Math.random() * 16384);
  this.signIn = {
    requestId,
    state,
    port,
    redirectUri: `http://127.0.0.1:${port}${authCallbackPath}?state=${state}&request_id=${requestId}`,
    expiresAt: this.now() + signInLifetimeMs,
    status: "pending",
    message: "",
    callbackUrl: "",
  };
  const a = this.signIn;
  return { ok: true, status: "listening", requestId, redirectUri: a.redirectUri, state, expiresAt: a.expiresAt };
}

function pollExternalAuthCallback(payload) {
  const a = this.signIn;
  if (!a || readPayloadString(payload, "requestId") !== a.requestId) {
    return error("pollExternalAuthCallback", "No active browser sign-in callback matches this request.");
  }
  if (a.status === "pending" && a.expiresAt < this.now()) {
    a.status = "expired";
    a.message = "Browser sign-in timed out.";
  }
  const answer = { ok: a.status === "received", status: a.status, requestId: a.requestId, expiresAt: a.expiresAt };
  if (a.callbackUrl) {
    answer.callbackUrl = a.callbackUrl;
  }
  if (a.message) {
    answer.message = a.message;
  }
  return answer;
}

function cancelExternalAuthCallback(payload) {
  if (this.signIn && readPayloadString(payload, "requestId") === this.signIn.requestId) {
    this.signIn = null;
  }
  return ok();
}

function setInstanceState(payload) {
  const method = "setInstanceState";
  // An absent state is a mistake, not a request to forget: that takes null.
  if (!isObject(payload) || !hasOwn(payload, "state")) {
    return error(method, textOf("instance-state-missing"));
  }
  const outcome = this.keepInstanceState(payload.state);
  if (outcome === "too-large" || outcome === "too-deep") {
    return error(method, textOf(`instance-state-${outcome}`));
  }
  return ok();
}

function beginTrackCapture(payload) {
  const method = "beginTrackCapture";
  const options = readCaptureOptions(payload);
  if (!options) {
    return error(method, textOf("track-capture-invalid-options"));
  }
  if (this.runningCapture) {
    return error(method, textOf("track-capture-busy"));
  }
  if (this.stagedFiles.size >= maximumStagedFiles) {
    return error(method, textOf("dropped-files-limit"));
  }
  return ok({ captureId: this.startCapture(options).captureId });
}

// The running capture that `payload` names, or null.
function namedCapture(session, payload) {
  if (session.runningCapture) {
    session.endAtMaxSeconds(session.runningCapture);
  }
  const capture = session.runningCapture;
  return capture && readPayloadString(payload, "captureId") === capture.captureId ? capture : null;
}

function stopTrackCapture(payload) {
  const capture = namedCapture(this, payload);
  if (!capture) {
    return error("stopTrackCapture", textOf("track-capture-not-found"));
  }
  this.endCapture(capture, "stopped");
  return ok();
}

function cancelTrackCapture(payload) {
  const capture = namedCapture(this, payload);
  if (!capture) {
    return error("cancelTrackCapture", textOf("track-capture-not-found"));
  }
  capture.cancelled = true;
  this.runningCapture = null;
  return ok();
}

// The native dispatch table, in its order.
const dispatch = {
  getBridgeHealth() {
    return this.health();
  },
  getAuthState: () => ({ loggedIn: false }),
  startLoginPairing: () => ({
    deviceCode: "",
    verificationUrl: "",
    status: "unsupported",
    method: "startLoginPairing",
    message: "Native login pairing is not used by this build.",
  }),
  openFilePicker: () => ({ files: [], status: "unsupported" }),
  logout: () => ok(),
  logEvent: () => ok(),
  openExternalUrl,
  beginExternalAuthCallback,
  pollExternalAuthCallback,
  cancelExternalAuthCallback,
  beginCachedArtifactWrite,
  appendCachedArtifactChunk,
  finishCachedArtifactWrite,
  cancelCachedArtifactWrite,
  beginDragOutArtifact,
  readDroppedFileChunk,
  releaseDroppedFile,
  getInstanceState() {
    return ok(this.instanceState);
  },
  setInstanceState,
  getHostContext() {
    return ok(this.hostContext);
  },
  beginTrackCapture,
  stopTrackCapture,
  cancelTrackCapture,
};

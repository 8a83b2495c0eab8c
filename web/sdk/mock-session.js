// The plug-in's bridge session in the page: the same dispatch table, payload
// rules, answers and fixed messages as the native session, with staged files
// kept as Blobs and exported files kept in memory. The shared table of
// bridge cases (tests/shared/bridge-cases.json) runs against both.

import { encodeBase64 } from "./base64.js";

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
// group's last two places, nothing else.
function decodeJuceBase64(text) {
  const out = [];
  const chars = Array.from(text);
  for (let at = 0; at < chars.length; at += 4) {
    const data = [];
    for (let i = 0; i < 4; i += 1) {
      const c = chars[at + i];
      let v;
      if (c === undefined) {
        return null;
      } else if (c >= "A" && c <= "Z" && c.length === 1) {
        v = c.charCodeAt(0) - 65;
      } else if (c >= "a" && c <= "z" && c.length === 1) {
        v = c.charCodeAt(0) - 97 + 26;
      } else if (c >= "0" && c <= "9" && c.length === 1) {
        v = c.charCodeAt(0) - 48 + 52;
      } else if (c === "+") {
        v = 62;
      } else if (c === "/") {
        v = 63;
      } else if (c === "=") {
        if (i <= 1) {
          return null;
        }
        v = 64;
      } else {
        return null;
      }
      data.push(v);
    }
    out.push(((data[0] << 2) | (data[1] >> 4)) & 255);
    if (data[2] < 64) {
      out.push(((data[1] << 4) | (data[2] >> 2)) & 255);
      if (data[3] < 64) {
        out.push(((data[2] << 6) | data[3]) & 255);
      }
    }
  }
  return new Uint8Array(out);
}

// --- the session ------------------------------------------------------------------

/**
 * Options: hostKind ("vst3"), dragOutDirectory, dragOut ("accept",
 * "decline" or "unavailable": what the host does with a drag-out request),
 * now (clock in ms), onOpenUrl(url) (a successful openExternalUrl).
 */
export class MockSession {
  constructor(options = {}) {
    const kind = String(options.hostKind ?? "vst3").trim().toLowerCase();
    this.hostKind = kind || "vst";
    this.dragOutDirectory = options.dragOutDirectory ?? defaultDragOutDirectory;
    this.dragOut = options.dragOut ?? "accept";
    this.now = options.now ?? (() => Date.now());
    this.onOpenUrl = options.onOpenUrl ?? null;
    this.stagedFiles = new Map();
    this.transfers = new Map();
    this.nativeFiles = new Map();
    this.finishedNames = new Set();
    this.signIn = null;
    this.calls = [];
  }

  static get dispatchedMethods() {
    return Object.keys(dispatch);
  }

  /** One answer per call, as the native session gives it. */
  async handleBridgeCall(method, payload) {
    const name = String(method ?? "");
    this.calls.push([name, payload]);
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

  /** The pending sign-in attempt, if any: { requestId, state, redirectUri, status }. */
  get signInAttempt() {
    return this.signIn;
  }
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
  const bytes = decodeJuceBase64(readPayloadString(payload, "base64"));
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
};

// Varnel page SDK: the plug-in's bridge (window.__VN_NATIVE__) as promises
// that always settle, errors with stable codes, dropped files as streams,
// exports with cancellation, browser sign-in, a state kept with the host's
// project, the host's context and captures of the audio passing through the
// plug-in's track. It sits on top of the bridge object and sends nothing the
// bridge object would not send itself.

import { decodeBase64, encodeBase64 } from "./base64.js";
import { dropMessageCodes, lookupDropMessage, lookupMessage, messageCodes, sdkCodes } from "./codes.js";
import { checkJsonValue } from "./json-value.js";

export { dropMessageCodes, messageCodes };

/** This SDK's version: the bridge protocol it speaks is the plug-in's `bridgeVersion` of the same major (and, before 1.0, minor) version. */
export const SDK_VERSION = "0.1.0";

export const DEFAULT_TIMEOUT_MS = 30000;
export const READ_CHUNK_BYTES = 1048576;
/** Chunks a stream asks for before the page takes them. */
export const READ_AHEAD_CHUNKS = 3;
/** Export chunks on their way to the plug-in at once. */
export const WRITE_AHEAD_CHUNKS = 4;
/** Slices of a Blob being exported that are read before they are sent. */
const BLOB_READS_AHEAD = 3;
export const EXPORT_CHUNK_BYTES = 1048576;

// Methods the plug-in really serves; the bridge object offers others that
// always answer "unsupported" (or, like these two, an unsupported shape).
const servedMethods = Object.freeze([
  "getBridgeHealth",
  "getAuthState",
  "logout",
  "logEvent",
  "openExternalUrl",
  "beginExternalAuthCallback",
  "pollExternalAuthCallback",
  "cancelExternalAuthCallback",
  "beginCachedArtifactWrite",
  "appendCachedArtifactChunk",
  "finishCachedArtifactWrite",
  "cancelCachedArtifactWrite",
  "beginDragOutArtifact",
  "readDroppedFileChunk",
  "releaseDroppedFile",
  "getInstanceState",
  "setInstanceState",
  "getHostContext",
  "beginTrackCapture",
  "stopTrackCapture",
  "cancelTrackCapture",
]);

// Bridge members that take one field of the payload (or two) instead of the
// payload object itself.
const memberArguments = {
  pollLogin: (p) => [p.deviceCode],
  uploadLocalFile: (p) => [p.fileId],
  importFromUrl: (p) => [p.url],
  getStudioSnapshot: (p) => [p.audioId],
  refreshDownloadUrls: (p) => [p.audioId],
  downloadArtifactToCache: (p) => [p.artifactId],
  revealArtifact: (p) => [p.artifactId],
  exportArtifactToFolder: (p) => [p.artifactId],
  getMixSessionState: (p) => [p.audioId],
  setMixSessionState: (p) => [p.audioId, p.state],
  stopTrackCapture: (p) => [p.captureId],
  cancelTrackCapture: (p) => [p.captureId],
};

// ---------------------------------------------------------------------------
// Errors

export class BridgeError extends Error {
  constructor({ kind, code, message, method = "", answer = undefined, unexpectedAnswer = undefined, cause = undefined }) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = "BridgeError";
    this.kind = kind;
    this.code = code;
    this.method = method;
    // A failure the plug-in reported, in one of its shapes.
    this.answer = answer;
    // What came instead of an answer, for "protocol" errors: anything at all.
    this.unexpectedAnswer = unexpectedAnswer;
  }
}

function sdkError(kind, code, message, method, extra = {}) {
  return new BridgeError({ kind, code, message, method, ...extra });
}

function abortedError(method, signal) {
  const reason = signal && signal.reason;
  return sdkError("aborted", sdkCodes.aborted, `${method || "The operation"} was aborted.`, method, {
    cause: reason === undefined ? undefined : reason,
  });
}

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function describeThrown(error) {
  return error && error.message ? error.message : String(error);
}

// A page's own callback that throws fails the operation as the page's mistake, not the plug-in's.
function runPageCallback(name, callback, value, method) {
  try {
    return callback(value);
  } catch (error) {
    throw sdkError("invalid", sdkCodes.invalidArgument, `${name} threw: ${describeThrown(error)}`, method, { cause: error });
  }
}

/**
 * The error an answer stands for, or null when it is a result. A pending
 * sign-in poll is a result; every ok:false answer and every unsupported
 * shape is an error.
 */
export function errorForAnswer(method, answer) {
  if (!isObject(answer)) {
    return sdkError("protocol", sdkCodes.protocol, `${method} answered ${JSON.stringify(answer)}.`, method, { unexpectedAnswer: answer });
  }
  const failed = answer.ok === false || answer.status === "unsupported" || answer.status === "error";
  if (!failed || (method === "pollExternalAuthCallback" && answer.status === "pending")) {
    return null;
  }
  const message = typeof answer.message === "string" && answer.message ? answer.message : `${method} failed.`;
  const row = lookupMessage(answer.message);
  if (row) {
    return new BridgeError({ kind: row.kind, code: row.code, message, method, answer });
  }
  if (answer.status === "unsupported") {
    return new BridgeError({ kind: "unsupported", code: sdkCodes.unknownMethod, message: `${method} is not supported.`, method, answer });
  }
  return new BridgeError({ kind: "failed", code: sdkCodes.unknownFailure, message, method, answer });
}

// ---------------------------------------------------------------------------
// The bridge object

export function getBridge() {
  const bridge = typeof window === "undefined" ? undefined : window.__VN_NATIVE__;
  return bridge !== null && typeof bridge === "object" ? bridge : null;
}

function hasJuceBackend() {
  return typeof window !== "undefined" && !!(window.__JUCE__ && window.__JUCE__.backend);
}

/** True inside the plug-in: the injected bridge with JUCE's backend behind it. */
export function isNativeHost() {
  const bridge = getBridge();
  return !!bridge && !bridge.__varnelMock && hasJuceBackend();
}

/** True only for methods the host really serves (never for those that answer "unsupported"). */
export function supports(method) {
  const bridge = getBridge();
  if (!bridge || typeof bridge[method] !== "function" || !servedMethods.includes(method)) {
    return false;
  }
  return !!bridge.__varnelMock || hasJuceBackend();
}

// Semantic versioning: the major version must agree, and below 1.0 the minor too.
function protocolLine(version) {
  const match = /^(\d+)\.(\d+)\.(\d+)(?:[-+].*)?$/.exec(String(version ?? ""));
  return match ? (match[1] === "0" ? `0.${Number(match[2])}` : String(Number(match[1]))) : null;
}

/**
 * Compares the plug-in's `bridgeVersion` (the bridge object's, unless given)
 * with SDK_VERSION. Null when there is no bridge and no version is given.
 */
export function checkBridgeVersion(bridgeVersion = undefined) {
  const bridge = bridgeVersion === undefined ? getBridge() : null;
  if (bridgeVersion === undefined && !bridge) {
    return null;
  }
  const version = String(bridgeVersion === undefined ? bridge.bridgeVersion ?? "" : bridgeVersion);
  const line = protocolLine(version);
  return { sdkVersion: SDK_VERSION, bridgeVersion: version, compatible: line !== null && line === protocolLine(SDK_VERSION) };
}

function invoke(bridge, method, payload) {
  const adapt = memberArguments[method];
  const args = adapt ? adapt(isObject(payload) ? payload : {}) : [payload];
  return bridge[method](...args);
}

/**
 * One bridge call. Resolves with the answer when it is a result; rejects
 * with a BridgeError otherwise, when `timeoutMs` passes (0 waits forever) or
 * when `signal` aborts. `onLateAnswer` receives an answer that arrives after
 * the call gave up, so a caller can undo what it started.
 */
export function call(method, payload, options = {}) {
  const { signal, timeoutMs = DEFAULT_TIMEOUT_MS, onLateAnswer } = options;
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(abortedError(method, signal));
      return;
    }
    const bridge = getBridge();
    if (!bridge) {
      reject(sdkError("unavailable", sdkCodes.noBridge, "The Varnel bridge is not available on this page.", method));
      return;
    }
    if (typeof bridge[method] !== "function") {
      reject(sdkError("unsupported", sdkCodes.unknownMethod, `${method} is not a bridge method.`, method));
      return;
    }
    let settled = false;
    let timer = 0;
    const finish = () => {
      settled = true;
      clearTimeout(timer);
      if (signal) {
        signal.removeEventListener("abort", onAbort);
      }
    };
    const onAbort = () => {
      if (!settled) {
        finish();
        reject(abortedError(method, signal));
      }
    };
    if (signal) {
      signal.addEventListener("abort", onAbort);
    }
    if (timeoutMs > 0 && Number.isFinite(timeoutMs)) {
      timer = setTimeout(() => {
        if (!settled) {
          finish();
          reject(sdkError("timeout", sdkCodes.timeout, `${method} got no answer within ${timeoutMs} ms.`, method));
        }
      }, timeoutMs);
    }
    let pending;
    try {
      pending = Promise.resolve(invoke(bridge, method, payload));
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.then(
      (answer) => {
        if (settled) {
          if (onLateAnswer) {
            onLateAnswer(answer);
          }
          return;
        }
        finish();
        const error = errorForAnswer(method, answer);
        if (error) {
          reject(error);
        } else {
          resolve(answer);
        }
      },
      (error) => {
        if (settled) {
          return;
        }
        finish();
        const message = error && error.message ? String(error.message) : String(error);
        reject(sdkError("failed", sdkCodes.rejected, message, method, { cause: error }));
      },
    );
  });
}

/** The plug-in's health report: versions, host kind and capabilities. */
export function health(options) {
  return call("getBridgeHealth", undefined, options);
}

// ---------------------------------------------------------------------------
// Page events

function listen(eventName, handler) {
  const listener = (event) => handler(isObject(event.detail) ? event.detail : {}, event);
  window.addEventListener(eventName, listener);
  return () => window.removeEventListener(eventName, listener);
}

/** Calls `handler` with every native drop; returns the unsubscribe function. */
export function onFileDrop(handler) {
  return listen("vn-native-file-drop", (detail, event) => {
    const files = Array.isArray(detail.files)
      ? detail.files.filter((record) => isObject(record) && record.fileId).map((record) => new DroppedFile(record))
      : [];
    const message = typeof detail.message === "string" ? detail.message : undefined;
    handler(
      {
        files,
        rejectedFileCount: Number(detail.rejectedFileCount) || 0,
        message,
        code: message === undefined ? undefined : lookupDropMessage(message),
        textPreview: typeof detail.textPreview === "string" ? detail.textPreview : undefined,
        detail,
      },
      event,
    );
  });
}

/** Calls `handler` with every diagnostic the plug-in sends; returns the unsubscribe function. */
export function onDiagnostic(handler) {
  return listen("vn-native-diagnostic", (detail, event) => handler(detail, event));
}

// ---------------------------------------------------------------------------
// Import: dropped files

export class DroppedFile {
  constructor(record) {
    this.fileId = String(record.fileId);
    this.name = String(record.name ?? "");
    this.size = Number(record.size) || 0;
    this.type = String(record.type ?? "");
    this.lastModified = Number(record.lastModified) || 0;
    this.record = record;
    this._release = null;
  }

  /** True once release() has been asked for (by the page or by a stream). */
  get released() {
    return this._release !== null;
  }

  /**
   * Forgets the staged file in the plug-in (and deletes the plug-in's own copy).
   * Asked once; later calls return the same promise.
   */
  release(options) {
    if (!this._release) {
      this._release = call("releaseDroppedFile", { fileId: this.fileId }, options);
    }
    return this._release;
  }

  _releaseQuietly() {
    this.release().catch(() => {});
  }

  /**
   * The file's bytes as a pull-based stream: each read asks the plug-in for
   * one chunk, and keeps asking for the next ones while it decodes this one
   * (at most READ_AHEAD_CHUNKS ahead of the consumer), so the plug-in, the
   * web view and the page each work on a chunk of their own. The file is
   * released when the stream ends, is cancelled, errors or is aborted;
   * with `release: false` never by the stream (the page releases it).
   */
  stream(options = {}) {
    const { signal, onProgress, chunkBytes = READ_CHUNK_BYTES, timeoutMs = DEFAULT_TIMEOUT_MS, release = true } = options;
    const file = this;
    const method = "readDroppedFileChunk";
    let offset = 0;
    let closed = false;
    let onAbort = null;
    // Chunks asked for ahead of the reader, in file order: { offset, answer }.
    // They assume full chunks; a short answer leaves them at wrong offsets, and they are dropped.
    let ahead = [];

    function releaseWithStream() {
      if (release) {
        file._releaseQuietly();
      }
    }

    function ask(at) {
      const answer = call(method, { fileId: file.fileId, offset: at, size: chunkBytes }, { signal, timeoutMs });
      // A chunk asked ahead and never taken (the stream closed) must not surface as unhandled.
      answer.catch(() => {});
      return answer;
    }

    function stop() {
      closed = true;
      if (signal && onAbort) {
        signal.removeEventListener("abort", onAbort);
      }
    }

    return new ReadableStream(
      {
        start(controller) {
          if (signal) {
            onAbort = () => {
              if (!closed) {
                stop();
                controller.error(abortedError(method, signal));
                releaseWithStream();
              }
            };
            if (signal.aborted) {
              onAbort();
            } else {
              signal.addEventListener("abort", onAbort);
            }
          }
        },
        async pull(controller) {
          try {
            const pending = ahead.length > 0 && ahead[0].offset === offset ? ahead.shift().answer : ask(offset);
            const answer = await pending;
            if (closed) {
              return;
            }
            const next = offset + Number(answer.size);
            if (ahead.length > 0 && ahead[0].offset !== next) {
              ahead = [];
            }
            if (answer.done !== true && Number.isSafeInteger(next) && next > offset) {
              // The plug-in may answer less than was asked (it caps a chunk): its size is the stride.
              const stride = next - offset;
              let at = ahead.length > 0 ? ahead[ahead.length - 1].offset + stride : next;
              // The next chunk is always asked for (the file may be longer than
              // its size said); further ones only up to its size.
              while (ahead.length === 0 || (ahead.length < READ_AHEAD_CHUNKS && at < file.size)) {
                ahead.push({ offset: at, answer: ask(at) });
                at += stride;
              }
            }
            const bytes = readChunk(answer, offset);
            offset += bytes.length;
            if (bytes.length > 0) {
              controller.enqueue(bytes);
            }
            if (onProgress) {
              runPageCallback("onProgress", onProgress, { loaded: offset, total: file.size }, method);
            }
            if (answer.done === true) {
              stop();
              controller.close();
              releaseWithStream();
            } else if (bytes.length === 0) {
              throw sdkError("protocol", sdkCodes.protocol, "The plug-in answered an empty chunk before the end.", method, { unexpectedAnswer: answer });
            }
          } catch (error) {
            if (!closed) {
              stop();
              controller.error(error);
              releaseWithStream();
            }
          }
        },
        cancel() {
          stop();
          releaseWithStream();
        },
      },
      { highWaterMark: 0 },
    );
  }

  /** All bytes in one buffer (the file is held whole: prefer stream() for large files). */
  async arrayBuffer(options) {
    const parts = await collect(this.stream(options));
    const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
    let at = 0;
    for (const part of parts) {
      out.set(part, at);
      at += part.length;
    }
    return out.buffer;
  }

  /** All bytes as a Blob of the file's type. */
  async blob(options) {
    return new Blob(await collect(this.stream(options)), { type: this.type });
  }
}

function readChunk(answer, offset) {
  const method = "readDroppedFileChunk";
  if (Number(answer.offset) !== offset) {
    throw sdkError("protocol", sdkCodes.protocol, `Chunk at ${answer.offset} where ${offset} was asked.`, method, { unexpectedAnswer: answer });
  }
  let bytes;
  try {
    bytes = decodeBase64(answer.base64 ?? "");
  } catch (error) {
    throw sdkError("protocol", sdkCodes.protocol, "The plug-in answered a chunk that is not Base64.", method, { unexpectedAnswer: answer, cause: error });
  }
  if (bytes.length !== Number(answer.size)) {
    throw sdkError("protocol", sdkCodes.protocol, `Chunk of ${bytes.length} bytes announced as ${answer.size}.`, method, { unexpectedAnswer: answer });
  }
  return bytes;
}

async function collect(stream) {
  const reader = stream.getReader();
  const parts = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) {
      return parts;
    }
    parts.push(value);
  }
}

// ---------------------------------------------------------------------------
// Export: streaming a file to the plug-in, and drag-out

function chunkSource(source, chunkBytes) {
  if (typeof Blob !== "undefined" && source instanceof Blob) {
    // Reading a slice of a Blob waits on another process of the browser
    // (longer than sending the chunk takes): the next slices are read while
    // this one is sent.
    let at = 0;
    let readFrom = 0;
    const reads = [];
    return {
      size: source.size,
      type: source.type,
      async next() {
        if (at >= source.size && at > 0) {
          return null;
        }
        // An empty Blob is one empty read.
        while (reads.length < BLOB_READS_AHEAD && (readFrom < source.size || readFrom === 0)) {
          const read = source.slice(readFrom, readFrom + chunkBytes).arrayBuffer();
          // A read left behind by a cancelled export must not surface as unhandled.
          read.catch(() => {});
          reads.push(read);
          readFrom += chunkBytes;
        }
        const part = new Uint8Array(await reads.shift());
        at += chunkBytes;
        return part;
      },
      cancel() {
        reads.length = 0;
      },
    };
  }
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
    const bytes = source instanceof ArrayBuffer
      ? new Uint8Array(source)
      : new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
    let at = 0;
    return {
      size: bytes.length,
      type: "",
      async next() {
        if (at >= bytes.length && at > 0) {
          return null;
        }
        const part = bytes.subarray(at, at + chunkBytes);
        at += chunkBytes;
        return part;
      },
      cancel() {},
    };
  }
  if (typeof ReadableStream !== "undefined" && source instanceof ReadableStream) {
    const reader = source.getReader();
    let buffered = [];
    let bufferedBytes = 0;
    let ended = false;
    let sent = false;
    return {
      size: -1,
      type: "",
      async next() {
        while (!ended && bufferedBytes < chunkBytes) {
          const { done, value } = await reader.read();
          if (done) {
            ended = true;
            break;
          }
          const part = value instanceof Uint8Array ? value : new Uint8Array(value);
          buffered.push(part);
          bufferedBytes += part.length;
        }
        if (bufferedBytes === 0 && (sent || ended)) {
          return sent ? null : ((sent = true), new Uint8Array(0));
        }
        const out = new Uint8Array(Math.min(chunkBytes, bufferedBytes));
        let at = 0;
        while (at < out.length) {
          const part = buffered[0];
          const take = Math.min(part.length, out.length - at);
          out.set(part.subarray(0, take), at);
          at += take;
          if (take === part.length) {
            buffered.shift();
          } else {
            buffered[0] = part.subarray(take);
          }
        }
        bufferedBytes -= out.length;
        sent = true;
        return out;
      },
      cancel(reason) {
        reader.cancel(reason).catch(() => {});
      },
    };
  }
  return null;
}

/**
 * Streams a Blob, ReadableStream or byte buffer to the plug-in as one file
 * in its drag-out folder. Resolves with the finished file
 * ({ nativeFileId, fileName, path, size }); on abort or any failure the
 * native transfer is cancelled before the promise rejects, so a rejected
 * export leaves no file behind (unless finish itself timed out: the plug-in
 * may still finish the file). Once every chunk is written and finish is on
 * its way the file is the plug-in's (no call deletes a finished file): an
 * abort then comes too late, and the export resolves with the file.
 */
export async function exportFile(source, options = {}) {
  const { filename = "", signal, onProgress, chunkBytes = EXPORT_CHUNK_BYTES, timeoutMs = DEFAULT_TIMEOUT_MS } = options;
  const chunks = chunkSource(source, Math.max(1, Math.floor(chunkBytes)));
  if (!chunks) {
    throw sdkError("invalid", sdkCodes.invalidArgument, "exportFile needs a Blob, a ReadableStream or bytes.", "beginCachedArtifactWrite");
  }
  const size = options.size ?? chunks.size;
  const mimeType = options.mimeType ?? chunks.type;
  let transferId = null;
  let cancelled = false;

  function cancelTransfer(id) {
    if (!cancelled && id) {
      cancelled = true;
      return call("cancelCachedArtifactWrite", { transferId: id }, { timeoutMs }).catch(() => {});
    }
    return Promise.resolve();
  }

  const payload = { filename: String(filename), mimeType: String(mimeType || "") };
  if (size >= 0) {
    payload.size = size;
  }
  try {
    const begun = await call("beginCachedArtifactWrite", payload, {
      signal,
      timeoutMs,
      // A transfer begun after the page gave up is closed at once.
      onLateAnswer: (answer) => cancelTransfer(isObject(answer) ? answer.transferId : null),
    });
    transferId = String(begun.transferId);
    let loaded = 0;
    // Up to WRITE_AHEAD_CHUNKS chunks may be on their way: the page encodes
    // and sends the next while the web view passes one on and the plug-in
    // writes another. They arrive in order, and the first failure is the one
    // reported.
    const inFlight = [];
    for (let chunkIndex = 0; ; chunkIndex += 1) {
      if (signal && signal.aborted) {
        throw abortedError("exportFile", signal);
      }
      const part = await chunks.next();
      if (part === null) {
        break;
      }
      if (part.length === 0 && chunkIndex > 0) {
        break;
      }
      const base64 = encodeBase64(part);
      if (inFlight.length >= WRITE_AHEAD_CHUNKS) {
        await inFlight.shift();
      }
      const sent = call("appendCachedArtifactChunk", { transferId, chunkIndex, base64 }, { signal, timeoutMs }).then(() => {
        loaded += part.length;
        if (onProgress) {
          runPageCallback("onProgress", onProgress, { loaded, total: size >= 0 ? size : undefined, chunkIndex }, "appendCachedArtifactChunk");
        }
      });
      // Taken in turn below; one left behind by an earlier failure must not surface as unhandled.
      sent.catch(() => {});
      inFlight.push(sent);
    }
    while (inFlight.length > 0) {
      await inFlight.shift();
    }
    if (signal && signal.aborted) {
      throw abortedError("exportFile", signal);
    }
    // Not abortable: aborting here would reject while the plug-in still
    // writes the file, leaving it in its folder with nobody told of it.
    const finished = await call("finishCachedArtifactWrite", { transferId }, { timeoutMs });
    // The plug-in has dropped the transfer by now, whatever finish answered.
    transferId = null;
    return finished;
  } catch (caught) {
    // Reading the page's own source can fail too (a Blob that is gone, a stream that errors).
    const error = caught instanceof BridgeError
      ? caught
      : sdkError("failed", sdkCodes.sourceFailed, `The export's source failed: ${caught && caught.message ? caught.message : caught}`, "appendCachedArtifactChunk", { cause: caught });
    chunks.cancel(error);
    // A finish the plug-in answered has closed the transfer; any other still may be open.
    if (transferId !== null && !(error.method === "finishCachedArtifactWrite" && error.answer !== undefined)) {
      await cancelTransfer(transferId);
    }
    throw error;
  }
}

/**
 * Asks the plug-in for the operating-system drag of an exported file; call
 * while the mouse button is down. Times out like every call (the plug-in
 * answers as the drag starts).
 */
export function beginDragOut(nativeFileId, options = {}) {
  return call("beginDragOutArtifact", { nativeFileId: String(nativeFileId) }, options);
}

/**
 * Makes `element` a drag-out handle: pressing it (primary button) asks the
 * plug-in to drag the file that `nativeFileId` names (a string, or a
 * function giving one, or nothing while there is no file yet). Returns a
 * function that detaches the handle.
 */
export function attachDragOutHandle(element, { nativeFileId, onDrag, onError } = {}) {
  const eventName = typeof window.PointerEvent === "function" ? "pointerdown" : "mousedown";
  function onPress(event) {
    if (event.button !== 0) {
      return;
    }
    // Keeps the page from starting a text selection or its own drag.
    event.preventDefault();
    const id = typeof nativeFileId === "function" ? nativeFileId() : nativeFileId;
    if (!id) {
      if (onError) {
        onError(sdkError("invalid", sdkCodes.invalidArgument, "There is no exported file to drag yet.", "beginDragOutArtifact"));
      }
      return;
    }
    beginDragOut(id).then(
      (answer) => onDrag && onDrag(answer),
      (error) => onError && onError(error),
    );
  }
  element.addEventListener(eventName, onPress);
  return () => element.removeEventListener(eventName, onPress);
}

// ---------------------------------------------------------------------------
// Sign-in in the user's browser

function sleep(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(abortedError("signIn", signal));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortedError("signIn", signal));
    };
    const timer = setTimeout(() => {
      if (signal) {
        signal.removeEventListener("abort", onAbort);
      }
      resolve();
    }, ms);
    if (signal) {
      signal.addEventListener("abort", onAbort, { once: true });
    }
  });
}

// The page's own promise, given up on (rejected as aborted) when `signal` aborts first.
function unlessAborted(promise, signal, method) {
  if (!signal) {
    return Promise.resolve(promise);
  }
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(abortedError(method, signal));
    if (signal.aborted) {
      onAbort();
      return;
    }
    signal.addEventListener("abort", onAbort, { once: true });
    Promise.resolve(promise)
      .finally(() => signal.removeEventListener("abort", onAbort))
      .then(resolve, reject);
  });
}

/**
 * Signs in through the user's own browser: asks the plug-in for a one-time
 * loopback address, opens `buildAuthUrl(redirectUri, state)` in the browser
 * and polls until the browser comes back. Resolves with the callback URL;
 * on abort or failure the plug-in's attempt is cancelled.
 */
export async function signIn(options = {}) {
  const { buildAuthUrl, signal, pollMs = 1000, timeoutMs = DEFAULT_TIMEOUT_MS, onStart } = options;
  if (typeof buildAuthUrl !== "function") {
    throw sdkError("invalid", sdkCodes.invalidArgument, "signIn needs buildAuthUrl(redirectUri, state).", "beginExternalAuthCallback");
  }
  let requestId = null;
  let cancelled = false;
  const cancelAttempt = () => {
    if (!cancelled && requestId !== null) {
      cancelled = true;
      call("cancelExternalAuthCallback", { requestId }, { timeoutMs }).catch(() => {});
    }
  };
  // Cancelled the moment the page aborts, not after the current poll.
  const onAbort = () => cancelAttempt();
  try {
    const begun = await call("beginExternalAuthCallback", undefined, {
      signal,
      timeoutMs,
      onLateAnswer: (answer) => {
        if (isObject(answer) && answer.requestId) {
          requestId = String(answer.requestId);
          cancelAttempt();
        }
      },
    });
    requestId = String(begun.requestId);
    if (signal) {
      signal.addEventListener("abort", onAbort);
    }
    let authUrl;
    try {
      // An abort while the page still builds the address ends the attempt there.
      authUrl = String(await unlessAborted(buildAuthUrl(String(begun.redirectUri), String(begun.state)), signal, "signIn"));
    } catch (error) {
      if (error instanceof BridgeError && error.kind === "aborted") {
        throw error;
      }
      throw sdkError("invalid", sdkCodes.invalidArgument, `buildAuthUrl failed: ${describeThrown(error)}`, "openExternalUrl", { cause: error });
    }
    if (onStart) {
      onStart({ requestId, redirectUri: begun.redirectUri, state: begun.state, expiresAt: begun.expiresAt, authUrl });
    }
    await call("openExternalUrl", { url: authUrl }, { signal, timeoutMs });
    for (;;) {
      await sleep(pollMs, signal);
      const answer = await call("pollExternalAuthCallback", { requestId }, { signal, timeoutMs });
      if (answer.status === "received" && typeof answer.callbackUrl === "string") {
        return answer.callbackUrl;
      }
      if (answer.status !== "pending") {
        throw sdkError("protocol", sdkCodes.protocol, `Sign-in poll answered status ${JSON.stringify(answer.status)}.`, "pollExternalAuthCallback", { unexpectedAnswer: answer });
      }
    }
  } catch (error) {
    cancelAttempt();
    if (error instanceof BridgeError) {
      throw error;
    }
    // Only the page's own callbacks throw anything else.
    throw sdkError("invalid", sdkCodes.invalidArgument, `signIn: ${error && error.message ? error.message : error}`, "", { cause: error });
  } finally {
    if (signal) {
      signal.removeEventListener("abort", onAbort);
    }
  }
}

// ---------------------------------------------------------------------------
// The instance and its host

const hasOwn = (value, name) => Object.prototype.hasOwnProperty.call(value, name);

// An answer that breaks the protocol, named in the message by its start (a kept state may be a megabyte).
function unexpectedAnswer(method, answer) {
  let text;
  try {
    text = JSON.stringify(answer);
  } catch {
    text = undefined;
  }
  text = String(text ?? answer);
  const shown = text.length > 200 ? `${text.slice(0, 200)}…` : text;
  return sdkError("protocol", sdkCodes.protocol, `${method} answered ${shown}.`, method, { unexpectedAnswer: answer });
}

// { instanceId, state } of an answer or of a restore event; null when it is neither.
function readInstanceState(value) {
  if (!isObject(value) || !hasOwn(value, "state")) {
    return null;
  }
  const { instanceId, state } = value;
  if (instanceId !== null && !(typeof instanceId === "string" && /^[0-9a-f]{32}$/.test(instanceId))) {
    return null;
  }
  return { instanceId, state };
}

/**
 * What the plug-in keeps for this instance in the host's project:
 * { instanceId, state }, each null while nothing was ever kept.
 */
export async function getInstanceState(options) {
  const method = "getInstanceState";
  const answer = await call(method, undefined, options);
  const kept = answer.ok === true ? readInstanceState(answer) : null;
  if (!kept) {
    throw unexpectedAnswer(method, answer);
  }
  return kept;
}

function plugInError(code, method) {
  const row = messageCodes.find((r) => r.code === code);
  return new BridgeError({ kind: row.kind, code: row.code, message: row.message, method });
}

/**
 * Keeps `state` (any JSON value; null forgets the kept one) with the host's
 * project. A value JSON does not carry as it is (undefined, a function, a
 * cycle, NaN, a Date, a Map…) is refused before anything is sent, and so is
 * one nested deeper than the plug-in keeps. An abort or time-out once the call
 * is sent does not undo it: the plug-in may still keep the value.
 */
export async function setInstanceState(state, options) {
  const method = "setInstanceState";
  let found;
  try {
    found = checkJsonValue(state);
  } catch (error) {
    found = { problem: "not-json", path: "", what: `unreadable (${describeThrown(error)})` };
  }
  // The plug-in would refuse it too; a value this deep is not sent at all.
  if (found && found.problem === "too-deep") {
    throw plugInError("instance-state-too-deep", method);
  }
  if (found) {
    const where = found.path ? `the state's ${found.path}` : "the state";
    throw sdkError(
      "invalid",
      sdkCodes.invalidArgument,
      `setInstanceState takes a JSON value (null, booleans, finite numbers, strings, arrays and plain objects): ${where} is ${found.what}.`,
      method,
    );
  }
  const answer = await call(method, { state }, options);
  if (answer.ok !== true) {
    throw unexpectedAnswer(method, answer);
  }
}

/**
 * Calls `handler` with { instanceId, state } each time the host restores a
 * state while the page is open (a project reloaded, a preset, an undo);
 * returns the unsubscribe function.
 */
export function onInstanceStateRestored(handler) {
  return listen("vn-instance-state-restored", (detail, event) => {
    const restored = readInstanceState(detail);
    if (restored) {
      handler(restored, event);
    }
  });
}

// Readers of the host's context: each answers its copy of a value, or `invalid`.
const invalid = Symbol("invalid");
const number = (value) => (typeof value === "number" && Number.isFinite(value) ? value : invalid);
const orNull = (read) => (value) => (value === null ? null : read(value));
const flag = (value) => (typeof value === "boolean" ? value : invalid);
const text = (value) => (typeof value === "string" ? value : invalid);
const colour = (value) => (typeof value === "string" && /^#[0-9a-f]{6}$/.test(value) ? value : invalid);
const fields = (shape) => (value) => {
  if (!isObject(value)) {
    return invalid;
  }
  const copy = {};
  for (const [name, read] of Object.entries(shape)) {
    const field = read(value[name]);
    if (field === invalid) {
      return invalid;
    }
    copy[name] = field;
  }
  return copy;
};

// The fields of "getHostContext" and of "vn-host-context", in their order.
const readHostContext = fields({
  sampleRate: orNull(number),
  tempo: orNull(number),
  timeSignature: orNull(fields({ numerator: number, denominator: number })),
  playing: orNull(flag),
  recording: orNull(flag),
  looping: orNull(flag),
  loop: orNull(fields({ startPpq: number, endPpq: number })),
  position: fields({ seconds: orNull(number), samples: orNull(number), ppq: orNull(number), barStartPpq: orNull(number) }),
  track: fields({ name: orNull(text), colour: orNull(colour), index: orNull(number) }),
});

/** What the host last told the plug-in: tempo, time signature, transport, loop, position and track; null wherever it said nothing. */
export async function getHostContext(options) {
  const method = "getHostContext";
  const answer = await call(method, undefined, options);
  const context = answer.ok === true ? readHostContext(answer) : invalid;
  if (context === invalid) {
    throw unexpectedAnswer(method, answer);
  }
  return context;
}

/**
 * Calls `handler` with the host's whole context each time it changes (the
 * transport, tempo, time signature, loop and track at once; the position
 * alone while playing at most ten times a second; nothing while the editor is
 * hidden); returns the unsubscribe function. A page starts from
 * getHostContext(): nothing is sent until something changes.
 */
export function onHostContext(handler) {
  return listen("vn-host-context", (detail, event) => {
    const context = readHostContext(detail);
    if (context !== invalid) {
      handler(context, event);
    }
  });
}

// ---------------------------------------------------------------------------
// Track capture

const captureStarts = ["now", "on-play"];
const captureStops = ["manual", "on-stop"];
const captureReasons = ["stopped", "transport-stopped", "max-seconds", "format-changed", "size-limit"];
const isCaptureId = (value) => typeof value === "string" && /^[0-9a-f]{32}$/.test(value);
const count = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : invalid);
const oneOf = (list) => (value) => (list.includes(value) ? value : invalid);
const exactly = (wanted) => (value) => (value === wanted ? value : invalid);

// The fields of every "vn-track-capture" event, in their order, then those of its final status.
const readCaptureProgress = fields({
  captureId: (value) => (isCaptureId(value) ? value : invalid),
  status: oneOf(["waiting", "recording", "finished", "failed"]),
  seconds: number,
  droppedFrames: count,
  sampleRate: orNull(number),
  channels: orNull(count),
  startSample: orNull(number),
  startPpq: orNull(number),
});
const readCaptureEnd = {
  finished: fields({
    reason: oneOf(captureReasons),
    file: fields({ ok: exactly(true), fileId: text, name: text, size: count, type: text, lastModified: number }),
  }),
  failed: fields({ error: text }),
};

// A copy of a capture's event, or `invalid`.
function readCaptureEvent(value) {
  const progress = readCaptureProgress(value);
  if (progress === invalid || !hasOwn(readCaptureEnd, progress.status)) {
    return progress;
  }
  const end = readCaptureEnd[progress.status](value);
  return end === invalid ? invalid : { ...progress, ...end };
}

const isFinalStatus = (status) => status === "finished" || status === "failed";

/** The file a finished track capture wrote: read it as a dropped file, and release it when done. */
export class CapturedTrack extends DroppedFile {
  constructor(event) {
    super(event.file);
    this.captureId = event.captureId;
    this.sampleRate = event.sampleRate;
    this.channels = event.channels;
    this.startSample = event.startSample;
    this.startPpq = event.startPpq;
    this.seconds = event.seconds;
    this.droppedFrames = event.droppedFrames;
    this.reason = event.reason;
  }
}

// Listens for capture events from now on, so none is missed while the begin
// call waits for its answer; `follow(handler)` hands on those that came meanwhile.
function captureEvents() {
  const early = [];
  let handler = null;
  const listener = (event) => {
    if (handler) {
      handler(event.detail);
    } else {
      early.push(event.detail);
    }
  };
  // Without a window there is no bridge either: the begin call says so.
  const target = typeof window === "undefined" ? null : window;
  if (target) {
    target.addEventListener("vn-track-capture", listener);
  }
  return {
    follow(next) {
      handler = next;
      for (const detail of early.splice(0)) {
        handler(detail);
      }
    },
    close() {
      if (target) {
        target.removeEventListener("vn-track-capture", listener);
      }
    },
  };
}

function releaseStagedFile(fileId, timeoutMs) {
  call("releaseDroppedFile", { fileId }, { timeoutMs }).catch(() => {});
}

// The staged file of a capture's final event, if it names one.
function finalFileId(detail) {
  return isObject(detail) && detail.status === "finished" && isObject(detail.file) && typeof detail.file.fileId === "string" ? detail.file.fileId : null;
}

/**
 * Cancels a capture nobody will take, and releases the file of one that
 * finished before the cancel reached the plug-in. Listens until its final
 * event, or until the plug-in answers that it cancelled it (then nothing more comes).
 */
function abandonCapture(captureId, events, timeoutMs) {
  events.follow((detail) => {
    if (isObject(detail) && detail.captureId === captureId && isFinalStatus(detail.status)) {
      const fileId = finalFileId(detail);
      if (fileId) {
        releaseStagedFile(fileId, timeoutMs);
      }
      events.close();
    }
  });
  call("cancelTrackCapture", { captureId }, { timeoutMs }).then(() => events.close(), () => {});
}

function checkCaptureOptions(options) {
  const method = "beginTrackCapture";
  if (!isObject(options)) {
    throw sdkError("invalid", sdkCodes.invalidArgument, "captureTrack takes an object of options.", method);
  }
  const { start, stop, maxSeconds, onProgress } = options;
  if (onProgress !== undefined && typeof onProgress !== "function") {
    throw sdkError("invalid", sdkCodes.invalidArgument, "captureTrack's onProgress must be a function.", method);
  }
  // Left out (or null, as JSON carries it) takes the plug-in's default.
  const given = (value) => value !== undefined && value !== null;
  // What the plug-in would refuse is refused with its own code and text, before anything is sent.
  const valid = (!given(start) || captureStarts.includes(start)) &&
    (!given(stop) || captureStops.includes(stop)) &&
    (!given(maxSeconds) || (typeof maxSeconds === "number" && Number.isFinite(maxSeconds) && maxSeconds > 0 && maxSeconds <= 3600));
  if (!valid) {
    throw plugInError("track-capture-invalid-options", method);
  }
  const payload = {};
  for (const [name, value] of Object.entries({ start, stop, maxSeconds })) {
    if (given(value)) {
      payload[name] = value;
    }
  }
  return payload;
}

/** A running capture: its id, a way to stop or cancel it, and the file it finishes with. */
class TrackCapture {
  constructor(captureId, events, { signal, onProgress, timeoutMs }) {
    this.captureId = captureId;
    this._events = events;
    this._signal = signal;
    this._onProgress = onProgress;
    this._timeoutMs = timeoutMs;
    // Set once the capture's outcome is decided: "finished", "failed" or "given-up".
    this._outcome = null;
    this.finished = new Promise((resolve, reject) => {
      this._resolve = resolve;
      this._reject = reject;
    });
    // A page that only stops or cancels need not take the outcome.
    this.finished.catch(() => {});
    this._onAbort = () => this._giveUpQuietly(abortedError("captureTrack", signal));
    if (signal) {
      signal.addEventListener("abort", this._onAbort);
    }
    events.follow((detail) => this._hear(detail));
    if (signal && signal.aborted) {
      this._onAbort();
    }
  }

  _settle(outcome) {
    this._outcome = outcome;
    if (this._signal) {
      this._signal.removeEventListener("abort", this._onAbort);
    }
  }

  _hear(detail) {
    if (!isObject(detail) || detail.captureId !== this.captureId) {
      return;
    }
    if (this._outcome === "given-up") {
      // The capture finished before the cancel reached the plug-in: nobody takes its file.
      if (isFinalStatus(detail.status)) {
        const fileId = finalFileId(detail);
        if (fileId) {
          releaseStagedFile(fileId, this._timeoutMs);
        }
        this._events.close();
      }
      return;
    }
    if (this._outcome !== null) {
      return;
    }
    const event = readCaptureEvent(detail);
    if (event === invalid) {
      // A progress event of another shape is not passed on; a final one ends the capture.
      if (isFinalStatus(detail.status)) {
        const fileId = finalFileId(detail);
        if (fileId) {
          releaseStagedFile(fileId, this._timeoutMs);
        }
        this._end("failed", unexpectedAnswer("vnTrackCapture", detail));
      }
      return;
    }
    if (this._onProgress) {
      try {
        runPageCallback("onProgress", this._onProgress, event, "beginTrackCapture");
      } catch (error) {
        if (event.status === "finished") {
          releaseStagedFile(event.file.fileId, this._timeoutMs);
        }
        if (isFinalStatus(event.status)) {
          this._end("failed", error);
        } else {
          this._giveUpQuietly(error);
        }
        return;
      }
    }
    if (event.status === "finished") {
      this._end("finished", new CapturedTrack(event));
    } else if (event.status === "failed") {
      const row = lookupMessage(event.error);
      this._end(
        "failed",
        row
          ? new BridgeError({ kind: row.kind, code: row.code, message: event.error, method: "beginTrackCapture" })
          : sdkError("failed", sdkCodes.unknownFailure, event.error || "The track capture failed.", "beginTrackCapture"),
      );
    }
  }

  _end(outcome, value) {
    this._settle(outcome);
    this._events.close();
    if (outcome === "finished") {
      this._resolve(value);
    } else {
      this._reject(value);
    }
  }

  // The page no longer wants the capture: `finished` rejects with `error`,
  // the plug-in cancels it, and a file it finished with meanwhile is released.
  _giveUp(error) {
    if (this._outcome !== null) {
      return Promise.resolve();
    }
    this._settle("given-up");
    this._reject(error);
    return call("cancelTrackCapture", { captureId: this.captureId }, { timeoutMs: this._timeoutMs }).then(
      () => this._events.close(),
      (failure) => {
        // Not running any more: its final event is on its way, and is taken care of when it comes.
        if (failure.code !== "track-capture-not-found") {
          throw failure;
        }
      },
    );
  }

  // The same, where nobody waits for the cancel's answer.
  _giveUpQuietly(error) {
    this._giveUp(error).catch(() => {});
  }

  /**
   * Ends the capture and keeps what was captured: resolves with the file (as
   * `finished` does). A capture that already ended answers its outcome.
   */
  async stop(options = {}) {
    if (this._outcome === null) {
      try {
        await call("stopTrackCapture", { captureId: this.captureId }, { timeoutMs: this._timeoutMs, ...options });
      } catch (error) {
        // It ended meanwhile; its final event says how.
        if (error.code !== "track-capture-not-found") {
          throw error;
        }
      }
    }
    return this.finished;
  }

  /**
   * Ends the capture and deletes what was captured; `finished` rejects as
   * aborted. Once the capture has finished the file is the page's: this does nothing.
   */
  cancel(options = {}) {
    if (this._outcome !== null) {
      return Promise.resolve();
    }
    const error = sdkError("aborted", sdkCodes.aborted, "The track capture was cancelled.", "cancelTrackCapture");
    const timeoutMs = options.timeoutMs ?? this._timeoutMs;
    this._timeoutMs = timeoutMs;
    return this._giveUp(error);
  }
}

/**
 * Begins capturing the audio that passes through the plug-in's track into a
 * WAV file. Resolves, once the plug-in has begun, with the running capture:
 * `captureId`, `stop()`, `cancel()`, and `finished`, which resolves with the
 * CapturedTrack when the capture ends (stopped, the transport stopped with
 * `stop: "on-stop"`, maxSeconds reached, the host's format changed) and
 * rejects when it fails or is cancelled. `signal` cancels it (in the plug-in
 * too); `onProgress` hears each of its events.
 */
export async function captureTrack(options = {}) {
  const method = "beginTrackCapture";
  const payload = checkCaptureOptions(options);
  const { signal, onProgress, timeoutMs = DEFAULT_TIMEOUT_MS } = options;
  const events = captureEvents();
  let begun;
  try {
    begun = await call(method, payload, {
      signal,
      timeoutMs,
      // A capture begun after the page gave up is cancelled at once.
      onLateAnswer: (answer) => {
        if (isObject(answer) && isCaptureId(answer.captureId)) {
          abandonCapture(answer.captureId, captureEvents(), timeoutMs);
        }
      },
    });
  } catch (error) {
    events.close();
    throw error;
  }
  if (begun.ok !== true || !isCaptureId(begun.captureId)) {
    events.close();
    throw unexpectedAnswer(method, begun);
  }
  return new TrackCapture(begun.captureId, events, { signal, onProgress, timeoutMs });
}

// Types of the Varnel page SDK and of the bridge it sits on.

// ---------------------------------------------------------------------------
// Answers, as the plug-in sends them (keys in this order)

/** Plain success. */
export interface OkAnswer {
  ok: true;
}

/** A failed call: rejected by the SDK as a BridgeError carrying this answer. */
export interface ErrorAnswer {
  ok: false;
  status: "error";
  method: string;
  message: string;
}

/** A method the plug-in does not serve (`method` is absent when the web view has no native integration). */
export interface UnsupportedAnswer {
  status: "unsupported";
  method?: string;
  message: string;
}

/** "openFilePicker": always this, with no message. */
export interface FilePickerAnswer {
  files: [];
  status: "unsupported";
  message?: undefined;
}

/** The host refused to start an OS drag of a finished file. */
export interface DragOutDeclinedAnswer {
  ok: false;
  status: "error";
  path: string;
  message: string;
}

/** The system did not open the user's browser. */
export interface ExternalUrlDeclinedAnswer {
  ok: false;
  status: "error";
  url: string;
  message: string;
}

/** The sign-in listener could not start. */
export interface SignInStartFailedAnswer {
  ok: false;
  status: "error";
  requestId: string;
  redirectUri: "";
  state: string;
  expiresAt: number;
  message: string;
}

/** A sign-in attempt that ended without the browser's return. */
export interface SignInPollFailedAnswer {
  ok: false;
  status: "expired" | "cancelled" | "error";
  requestId: string;
  expiresAt: number;
  message: string;
}

/** Every shape in which the plug-in reports a failure: what BridgeError.answer holds. */
export type FailureAnswer =
  | ErrorAnswer
  | UnsupportedAnswer
  | FilePickerAnswer
  | DragOutDeclinedAnswer
  | ExternalUrlDeclinedAnswer
  | SignInStartFailedAnswer
  | SignInPollFailedAnswer;

/**
 * What the hosted page can rely on in this host. Flags about a bridge
 * method agree with `supports()` for it; the others are about the web view.
 */
export interface Capabilities {
  /** The page imports local files itself, with a file input and the browser's File API; the bridge's uploadLocalFile is not used (it answers "unsupported"). */
  localFileImport: boolean;
  /** Dropped files arrive as "vn-native-file-drop" and are read with readDroppedFileChunk. */
  nativeDroppedFiles: boolean;
  /** The page imports from a URL itself, with its own network requests; the bridge's importFromUrl is not used (it answers "unsupported"). */
  urlImport: boolean;
  /** Exports with begin/append/finishCachedArtifactWrite, dragged out with beginDragOutArtifact. */
  dragOutArtifacts: boolean;
  /** revealArtifact (not served). */
  revealArtifacts: boolean;
  /** exportArtifactToFolder (not served). */
  exportArtifactsToFolder: boolean;
  /** Not offered by this host. */
  renderAndUploadCurrentStemsMix: boolean;
  /** The web view has the browser's File, Blob and FileReader APIs. */
  browserFileApis: boolean;
  /** A download link (`<a download>`) saves nothing here: export through the bridge instead. */
  browserDownloadAnchors: boolean;
  /** Not offered by this host. */
  supabaseRealtime: boolean;
  /** Sign-in in the user's browser: begin/poll/cancelExternalAuthCallback with openExternalUrl. */
  externalBrowserAuth: boolean;
}

export type HostKind = "vst" | "vst3" | "au" | "aax" | "standalone";

/** The media type of each audio extension the plug-in stages (wav, aif/aiff, flac, mp3, m4a, aac, ogg). */
export type AudioMediaType = "audio/wav" | "audio/aiff" | "audio/flac" | "audio/mpeg" | "audio/mp4" | "audio/aac" | "audio/ogg";

export interface HealthAnswer {
  ok: true;
  message: string;
  capabilities: Capabilities;
  version: string;
  bridgeVersion: string;
  pluginVersion: string;
  releaseTag: string;
  hostKind: HostKind;
  platform: string;
  architecture: string;
  vstUrl: string;
  manifestUrl: string;
}

export interface AuthStateAnswer {
  loggedIn: boolean;
}

export interface OpenExternalUrlAnswer {
  ok: true;
  status: "opened";
  url: string;
}

export interface SignInStartAnswer {
  ok: true;
  status: "listening";
  requestId: string;
  redirectUri: string;
  state: string;
  /** Milliseconds since 1970. */
  expiresAt: number;
}

/** A poll is a result while "pending" and once "received"; other statuses reject (SignInPollFailedAnswer). */
export type SignInPollAnswer =
  | { ok: false; status: "pending"; requestId: string; expiresAt: number }
  | { ok: true; status: "received"; requestId: string; expiresAt: number; callbackUrl: string };

/** One staged dropped file, as listed in the drop event. */
export interface StagedFileRecord {
  ok: true;
  fileId: string;
  name: string;
  size: number;
  type: AudioMediaType;
  lastModified: number;
}

export interface ChunkAnswer {
  ok: true;
  fileId: string;
  offset: number;
  size: number;
  nextOffset: number;
  done: boolean;
  base64: string;
}

export interface BeginWriteAnswer {
  ok: true;
  transferId: string;
  /** The name the file gets; it may still change at finish. */
  fileName: string;
}

export interface AppendChunkAnswer {
  ok: true;
  writtenBytes: number;
}

/** A finished export: what exportFile resolves with. */
export interface ExportedFile {
  ok: true;
  nativeFileId: string;
  path: string;
  fileName: string;
  size: number;
}

export interface DragOutAnswer {
  ok: true;
  status: "dragging";
  path: string;
}

/** A value JSON carries as it is: what an instance can keep. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/** What the plug-in keeps for this instance in the host's project. */
export interface InstanceState {
  /** 32 lower-case hex digits, made when the instance first kept a state and saved with it; null before. A host's copy of the track copies it. */
  instanceId: string | null;
  /** The value kept; null while none is. */
  state: JsonValue | null;
}

export interface InstanceStateAnswer extends InstanceState {
  ok: true;
}

export interface TimeSignature {
  numerator: number;
  denominator: number;
}

/** A loop's start and end, in quarter notes. */
export interface LoopPoints {
  startPpq: number;
  endPpq: number;
}

/** Where the play head stands; each null when the host does not say. */
export interface PlayHeadPosition {
  seconds: number | null;
  samples: number | null;
  /** In quarter notes. */
  ppq: number | null;
  /** The start of the play head's bar, in quarter notes. */
  barStartPpq: number | null;
}

/** The track the instance sits on, as the host names it; each null when the host does not say. */
export interface HostTrack {
  /** An empty name the host sends later keeps the last one. */
  name: string | null;
  /** "#rrggbb", lower-case. */
  colour: string | null;
  index: number | null;
}

/** What the host last told the plug-in; any value it does not give is null, never guessed. */
export interface HostContext {
  /** In Hz; null until audio has run. */
  sampleRate: number | null;
  /** Beats per minute. */
  tempo: number | null;
  timeSignature: TimeSignature | null;
  /** null while the host gives no position. */
  playing: boolean | null;
  recording: boolean | null;
  looping: boolean | null;
  loop: LoopPoints | null;
  position: PlayHeadPosition;
  track: HostTrack;
}

export interface HostContextAnswer extends HostContext {
  ok: true;
}

/** When a track capture starts recording: at once, or when the host's transport plays. */
export type TrackCaptureStart = "now" | "on-play";
/** When it ends besides stopTrackCapture and maxSeconds: never, or when the transport stops after having played. */
export type TrackCaptureStop = "manual" | "on-stop";
/**
 * Why a capture finished: stopTrackCapture, the transport stopped (`stop: "on-stop"`), maxSeconds reached, the host
 * changed its rate or channel layout, or the WAV reached its 4 GiB limit.
 */
export type TrackCaptureReason = "stopped" | "transport-stopped" | "max-seconds" | "format-changed" | "size-limit";

/** What "beginTrackCapture" takes; each field left out takes its default. */
export interface TrackCaptureRequest {
  /** Default "now". */
  start?: TrackCaptureStart;
  /** Default "manual". */
  stop?: TrackCaptureStop;
  /** Above 0, at most 3600 (default 600). */
  maxSeconds?: number;
}

export interface TrackCaptureBeginAnswer {
  ok: true;
  /** 32 lower-case hex digits. */
  captureId: string;
}

/** What every "vn-track-capture" event says of its capture. */
export interface TrackCaptureProgress {
  captureId: string;
  /** Captured so far; once finished, the file's length. */
  seconds: number;
  /** Frames the plug-in could not keep: they are absent from the file. */
  droppedFrames: number;
  /** In Hz; null until audio flows. */
  sampleRate: number | null;
  /** null until audio flows. */
  channels: number | null;
  /** The host's sample position of the first captured frame; null when the host gives none, or before recording. */
  startSample: number | null;
  /** The same in quarter notes. */
  startPpq: number | null;
}

/** The staged WAV a finished capture wrote, in a drop's record. */
export interface CapturedFileRecord extends Omit<StagedFileRecord, "type"> {
  type: "audio/wav";
}

/** The detail of "vn-track-capture", at most four a second; the final one ("finished" or "failed") comes once, and none after a cancel. */
export type TrackCaptureEvent =
  | (TrackCaptureProgress & { status: "waiting" | "recording" })
  | (TrackCaptureProgress & { status: "finished"; reason: TrackCaptureReason; file: CapturedFileRecord })
  /** `error` is the plug-in's message: its code is "track-capture-write-failed" or "dropped-files-limit". */
  | (TrackCaptureProgress & { status: "failed"; error: string });

// ---------------------------------------------------------------------------
// Payloads

export interface BridgePayloads {
  getBridgeHealth: undefined;
  getAuthState: undefined;
  logout: undefined;
  logEvent: Record<string, unknown> | undefined;
  openExternalUrl: { url: string };
  beginExternalAuthCallback: undefined;
  pollExternalAuthCallback: { requestId: string };
  cancelExternalAuthCallback: { requestId: string };
  beginCachedArtifactWrite: { filename?: string; mimeType?: string; size?: number };
  appendCachedArtifactChunk: { transferId: string; chunkIndex?: number; base64: string };
  finishCachedArtifactWrite: { transferId: string };
  cancelCachedArtifactWrite: { transferId: string };
  beginDragOutArtifact: { nativeFileId?: string; artifactId?: string };
  readDroppedFileChunk: { fileId: string; offset?: number; size?: number };
  releaseDroppedFile: { fileId: string };
  getInstanceState: undefined;
  setInstanceState: { state: JsonValue };
  getHostContext: undefined;
  beginTrackCapture: TrackCaptureRequest | undefined;
  stopTrackCapture: { captureId: string };
  cancelTrackCapture: { captureId: string };
}

/** The answer each method resolves with through `call` (its failures reject). */
export interface BridgeAnswers {
  getBridgeHealth: HealthAnswer;
  getAuthState: AuthStateAnswer;
  logout: OkAnswer;
  logEvent: OkAnswer;
  openExternalUrl: OpenExternalUrlAnswer;
  beginExternalAuthCallback: SignInStartAnswer;
  pollExternalAuthCallback: SignInPollAnswer;
  cancelExternalAuthCallback: OkAnswer;
  beginCachedArtifactWrite: BeginWriteAnswer;
  appendCachedArtifactChunk: AppendChunkAnswer;
  finishCachedArtifactWrite: ExportedFile;
  cancelCachedArtifactWrite: OkAnswer;
  beginDragOutArtifact: DragOutAnswer;
  readDroppedFileChunk: ChunkAnswer;
  releaseDroppedFile: OkAnswer;
  getInstanceState: InstanceStateAnswer;
  setInstanceState: OkAnswer;
  getHostContext: HostContextAnswer;
  beginTrackCapture: TrackCaptureBeginAnswer;
  stopTrackCapture: OkAnswer;
  cancelTrackCapture: OkAnswer;
}

/** The methods the plug-in serves: the names `call` takes. */
export type BridgeMethod = keyof BridgeAnswers;

// ---------------------------------------------------------------------------
// Page events

/** The detail of "vn-native-file-drop". `message` only when no file was staged (FileDrop.code names it). */
export interface NativeFileDropDetail {
  files: StagedFileRecord[];
  rejectedFileCount: number;
  message?: string;
  /** Only for a dropped text in which no usable path was found. */
  textPreview?: string;
}

/** One dropped path as the plug-in's drop diagnostics describe it. */
export interface DroppedPathDescription {
  name: string;
  path: string;
  exists: boolean;
  size: number;
  supportedAudio: boolean;
}

/** The detail of "vn-native-diagnostic": a type word and, for some types, details. */
export type NativeDiagnosticDetail =
  | {
      type:
        | "native-drop-catcher-shown"
        | "native-drop-catcher-hidden"
        | "native-drop-catcher-route-disabled"
        | "native-drop-catcher-suppressed"
        | "native-drop-cancelled";
      details?: undefined;
    }
  | { type: "native-import-drop-enabled"; details: { enabled: boolean; source?: string } }
  | { type: "native-files-dropped"; details: { fileCount: number; files: DroppedPathDescription[] } }
  | { type: "native-text-dropped"; details: { textLength: number; textPreview: string } }
  | {
      type: "native-drop-staged";
      details: { inputFileCount: number; stagedFileCount: number; rejectedFileCount: number; inputFiles: DroppedPathDescription[] };
    }
  | { type: "native-drop-payload-scheduled" | "native-drop-payload-emitted"; details: NativeFileDropDetail }
  /** From the macOS web-view drop bridge. */
  | { type: `mac-webview-${string}`; details?: unknown };

declare global {
  interface WindowEventMap {
    "vn-native-file-drop": CustomEvent<NativeFileDropDetail>;
    "vn-native-diagnostic": CustomEvent<NativeDiagnosticDetail>;
    /** The host restored a state while the page was open: what the instance keeps now. */
    "vn-instance-state-restored": CustomEvent<InstanceState>;
    /** The host's context changed. */
    "vn-host-context": CustomEvent<HostContext>;
    /** A track capture's progress and its end. */
    "vn-track-capture": CustomEvent<TrackCaptureEvent>;
    /** A page may dispatch this to end a file drag it no longer expects. */
    "vn-native-host-file-drag-ended": Event;
  }
  interface Window {
    __VN_NATIVE__?: NativeBridge;
  }
}

/** window.__VN_NATIVE__: every function answers one promise per call. */
export interface NativeBridge {
  readonly version: string;
  readonly bridgeVersion: string;
  readonly pluginVersion: string;
  readonly releaseTag: string;
  readonly hostKind: HostKind;
  readonly platform: string;
  getBridgeHealth(): Promise<HealthAnswer | UnsupportedAnswer>;
  getAuthState(): Promise<AuthStateAnswer | UnsupportedAnswer>;
  logout(): Promise<OkAnswer | UnsupportedAnswer>;
  logEvent(event?: Record<string, unknown>): Promise<OkAnswer | UnsupportedAnswer>;
  openExternalUrl(request: { url: string }): Promise<OpenExternalUrlAnswer | ErrorAnswer | UnsupportedAnswer | ExternalUrlDeclinedAnswer>;
  beginExternalAuthCallback(): Promise<SignInStartAnswer | UnsupportedAnswer | SignInStartFailedAnswer>;
  pollExternalAuthCallback(request: { requestId: string }): Promise<SignInPollAnswer | ErrorAnswer | UnsupportedAnswer | SignInPollFailedAnswer>;
  cancelExternalAuthCallback(request: { requestId: string }): Promise<OkAnswer | UnsupportedAnswer>;
  beginCachedArtifactWrite(request: BridgePayloads["beginCachedArtifactWrite"]): Promise<BeginWriteAnswer | ErrorAnswer | UnsupportedAnswer>;
  appendCachedArtifactChunk(request: BridgePayloads["appendCachedArtifactChunk"]): Promise<AppendChunkAnswer | ErrorAnswer | UnsupportedAnswer>;
  finishCachedArtifactWrite(request: { transferId: string }): Promise<ExportedFile | ErrorAnswer | UnsupportedAnswer>;
  cancelCachedArtifactWrite(request: { transferId: string }): Promise<OkAnswer | UnsupportedAnswer>;
  beginDragOutArtifact(artifact: string | BridgePayloads["beginDragOutArtifact"] | null): Promise<DragOutAnswer | ErrorAnswer | UnsupportedAnswer | DragOutDeclinedAnswer>;
  readDroppedFileChunk(request: BridgePayloads["readDroppedFileChunk"]): Promise<ChunkAnswer | ErrorAnswer | UnsupportedAnswer>;
  releaseDroppedFile(request: { fileId: string }): Promise<OkAnswer | UnsupportedAnswer>;
  getInstanceState(): Promise<InstanceStateAnswer | UnsupportedAnswer>;
  setInstanceState(request: { state: JsonValue }): Promise<OkAnswer | ErrorAnswer | UnsupportedAnswer>;
  getHostContext(): Promise<HostContextAnswer | UnsupportedAnswer>;
  beginTrackCapture(request?: TrackCaptureRequest): Promise<TrackCaptureBeginAnswer | ErrorAnswer | UnsupportedAnswer>;
  stopTrackCapture(captureId: string): Promise<OkAnswer | ErrorAnswer | UnsupportedAnswer>;
  cancelTrackCapture(captureId: string): Promise<OkAnswer | ErrorAnswer | UnsupportedAnswer>;
  /** Offered by the bridge object, answered "unsupported" by the plug-in. */
  startLoginPairing(): Promise<UnsupportedAnswer & { deviceCode: ""; verificationUrl: "" }>;
  openFilePicker(): Promise<FilePickerAnswer>;
  pollLogin(deviceCode: string): Promise<UnsupportedAnswer>;
  uploadLocalFile(fileId: string): Promise<UnsupportedAnswer>;
  importFromUrl(url: string): Promise<UnsupportedAnswer>;
  getStudioSnapshot(audioId: string): Promise<UnsupportedAnswer>;
  queueUpscale(request: unknown): Promise<UnsupportedAnswer>;
  queueStemSplit(request: unknown): Promise<UnsupportedAnswer>;
  queueMaster(request: unknown): Promise<UnsupportedAnswer>;
  runWorkflow(request: unknown): Promise<UnsupportedAnswer>;
  refreshDownloadUrls(audioId: string): Promise<UnsupportedAnswer>;
  downloadArtifactToCache(artifactId: string): Promise<UnsupportedAnswer>;
  revealArtifact(artifactId: string): Promise<UnsupportedAnswer>;
  exportArtifactToFolder(artifactId: string): Promise<UnsupportedAnswer>;
  getMixSessionState(audioId: string): Promise<UnsupportedAnswer>;
  setMixSessionState(audioId: string, state: unknown): Promise<UnsupportedAnswer>;
}

// ---------------------------------------------------------------------------
// Errors

/**
 * unavailable: no bridge, no native integration, or no drag-out or track capture in this host;
 * unsupported: the plug-in does not serve the method;
 * invalid: the page passed something unusable;
 * failed: the plug-in answered with an error;
 * declined: the host or the system refused (a drag-out, opening a browser);
 * timeout: no answer in time, or the sign-in expired;
 * aborted: the page's AbortSignal fired (or the sign-in was cancelled);
 * protocol: an answer that does not keep the bridge's protocol.
 */
export type BridgeErrorKind = "unavailable" | "unsupported" | "invalid" | "failed" | "declined" | "timeout" | "aborted" | "protocol";

/** Every code a BridgeError carries: the plug-in's, then the SDK's own (see `messageCodes`). */
export type BridgeErrorCode =
  | "dropped-file-not-audio"
  | "dropped-file-not-staged"
  | "dropped-file-offset-outside"
  | "dropped-file-open-failed"
  | "dropped-file-seek-failed"
  | "dropped-file-read-failed"
  | "dropped-files-limit"
  | "drag-out-directory-failed"
  | "transfer-staging-failed"
  | "transfer-unknown"
  | "transfers-limit"
  | "transfer-chunk-too-large"
  | "transfer-closed"
  | "transfer-chunk-out-of-order"
  | "transfer-chunk-invalid-base64"
  | "transfer-write-failed"
  | "transfer-size-mismatch"
  | "transfer-finalize-failed"
  | "drag-out-file-not-staged"
  | "drag-out-unavailable"
  | "drag-out-declined"
  | "external-url-rejected"
  | "external-url-declined"
  | "sign-in-not-active"
  | "sign-in-listener-failed"
  | "sign-in-thread-failed"
  | "sign-in-expired"
  | "sign-in-cancelled"
  | "instance-state-missing"
  | "instance-state-too-large"
  | "instance-state-too-deep"
  | "track-capture-invalid-options"
  | "track-capture-busy"
  | "track-capture-write-failed"
  | "track-capture-unavailable"
  | "track-capture-not-found"
  | "native-call-failed"
  | "native-integration-unavailable"
  | "method-unsupported"
  | "native-bridge-missing"
  | "native-failure"
  | "call-timed-out"
  | "aborted"
  | "native-call-rejected"
  | "unexpected-answer"
  | "invalid-argument"
  | "export-source-failed";

export class BridgeError extends Error {
  readonly name: "BridgeError";
  readonly kind: BridgeErrorKind;
  /** Stable; "native-failure" for a native message this SDK does not know yet. */
  readonly code: BridgeErrorCode;
  /** The bridge method that failed ("" when none was called). */
  readonly method: string;
  /** The plug-in's answer when it reported the failure itself; undefined otherwise. */
  readonly answer: FailureAnswer | undefined;
  /** For kind "protocol": what came instead of an answer (anything at all); undefined otherwise. */
  readonly unexpectedAnswer: unknown;
  constructor(init: {
    kind: BridgeErrorKind;
    code: BridgeErrorCode;
    message: string;
    method?: string;
    answer?: FailureAnswer;
    unexpectedAnswer?: unknown;
    cause?: unknown;
  });
}

export interface MessageCodeRow {
  message: string;
  code: BridgeErrorCode;
  kind: BridgeErrorKind;
  prefix?: boolean;
  suffix?: boolean;
}

/** The plug-in's fixed messages and their codes. */
export const messageCodes: readonly MessageCodeRow[];

/** The error an answer stands for, or null when it is a result. */
export function errorForAnswer(method: string, answer: unknown): BridgeError | null;

// ---------------------------------------------------------------------------
// Core

export const DEFAULT_TIMEOUT_MS: number;
export const READ_CHUNK_BYTES: number;
export const EXPORT_CHUNK_BYTES: number;
/** Chunks a dropped file's stream asks for ahead of its reader. */
export const READ_AHEAD_CHUNKS: number;
/** Export chunks on their way to the plug-in at once. */
export const WRITE_AHEAD_CHUNKS: number;

/** This SDK's version, which is also the bridge protocol version it speaks. */
export const SDK_VERSION: string;

export interface BridgeVersionCheck {
  sdkVersion: string;
  bridgeVersion: string;
  /** The same major version (and, before 1.0, the same minor), as semantic versioning has it. */
  compatible: boolean;
}

/** Compares the plug-in's `bridgeVersion` (the bridge object's, unless given) with SDK_VERSION; null when there is no bridge and no version is given. */
export function checkBridgeVersion(bridgeVersion?: string): BridgeVersionCheck | null;

export interface CallOptions {
  signal?: AbortSignal;
  /** Default 30000; 0 waits for ever. */
  timeoutMs?: number;
  /** Receives an answer that arrives after the call gave up. */
  onLateAnswer?: (answer: unknown) => void;
}

export function getBridge(): NativeBridge | null;
export function isNativeHost(): boolean;
export function supports(method: string): boolean;
/** A method's arguments after its name: the payload (left out, or undefined, where the method takes none), then the options. */
export type CallArguments<M extends BridgeMethod> = undefined extends BridgePayloads[M]
  ? [payload?: BridgePayloads[M], options?: CallOptions]
  : [payload: BridgePayloads[M], options?: CallOptions];

/** One call of a method the plug-in serves, resolving with its answer; every failure rejects with a BridgeError. */
export function call<M extends BridgeMethod>(method: M, ...args: CallArguments<M>): Promise<BridgeAnswers[M]>;
export function health(options?: CallOptions): Promise<HealthAnswer>;

// ---------------------------------------------------------------------------
// Import

export interface ReadOptions {
  signal?: AbortSignal;
  onProgress?: (progress: { loaded: number; total: number }) => void;
  /** Bytes per bridge call, at most 1048576 (the default). */
  chunkBytes?: number;
  timeoutMs?: number;
  /** Release the file when the stream ends, is cancelled, errors or is aborted (default true); false leaves it staged for the page to release. */
  release?: boolean;
}

export class DroppedFile {
  readonly fileId: string;
  readonly name: string;
  readonly size: number;
  readonly type: AudioMediaType;
  readonly lastModified: number;
  readonly record: StagedFileRecord;
  readonly released: boolean;
  constructor(record: StagedFileRecord);
  /**
   * Pull-based: each read asks for one chunk, and for the next ones while this one is decoded (at most READ_AHEAD_CHUNKS ahead,
   * never past the end); released at its end, on cancel, error or abort (unless `release` is false). Each chunk is a Uint8Array
   * on an ArrayBuffer of its own, ready for fetch() or new Blob(). A throwing onProgress errors the stream ("invalid-argument").
   */
  stream(options?: ReadOptions): ReadableStream<Uint8Array<ArrayBuffer>>;
  arrayBuffer(options?: ReadOptions): Promise<ArrayBuffer>;
  blob(options?: ReadOptions): Promise<Blob>;
  /** Asked once; later calls return the same promise. */
  release(options?: CallOptions): Promise<OkAnswer>;
}

/**
 * Why a drop staged nothing: drop-not-audio (no dropped file was a supported
 * audio file, or the plug-in holds 1024 staged files already), drop-without-files
 * (the DAW handed over nothing), drop-text-without-path (a dropped text named
 * no audio file), drop-unreadable (a macOS drop with nothing readable),
 * drop-failed (the system's own reason, in `message`).
 */
export type FileDropCode = "drop-not-audio" | "drop-without-files" | "drop-text-without-path" | "drop-unreadable" | "drop-failed";

/** The drop messages the plug-in sends, and their codes ("drop-failed" for any other). */
export const dropMessageCodes: readonly { message: string; code: Exclude<FileDropCode, "drop-failed"> }[];

export interface FileDrop {
  files: DroppedFile[];
  rejectedFileCount: number;
  /** Only when nothing was staged: the plug-in's English text. */
  message: string | undefined;
  /** Only when nothing was staged: what `message` says, as a stable code. */
  code: FileDropCode | undefined;
  textPreview: string | undefined;
  detail: NativeFileDropDetail;
}

export function onFileDrop(handler: (drop: FileDrop, event: CustomEvent<NativeFileDropDetail>) => void): () => void;
export function onDiagnostic(handler: (detail: NativeDiagnosticDetail, event: CustomEvent<NativeDiagnosticDetail>) => void): () => void;

// ---------------------------------------------------------------------------
// Export

/** Options of exportFile: a throwing onProgress fails the export ("invalid-argument") and cancels its transfer. */
export interface ExportOptions {
  /** The wanted name; the plug-in makes it safe, gives it an audio extension and numbers it when taken. */
  filename?: string;
  mimeType?: string;
  /** The byte count to declare (known for Blobs and buffers; none for streams unless given). */
  size?: number;
  signal?: AbortSignal;
  onProgress?: (progress: { loaded: number; total: number | undefined; chunkIndex: number }) => void;
  /** Bytes per chunk (default 1048576). */
  chunkBytes?: number;
  timeoutMs?: number;
}

/**
 * Resolves with the finished file. A rejected export leaves no file behind (its transfer is cancelled), unless finish
 * itself timed out; an abort that comes once finish is on its way is too late, and the export resolves with the file.
 */
export function exportFile(source: Blob | ReadableStream<Uint8Array> | ArrayBuffer | ArrayBufferView, options?: ExportOptions): Promise<ExportedFile>;
/** Call while the mouse button is down; times out like every call (30 s unless `timeoutMs` says otherwise). */
export function beginDragOut(nativeFileId: string, options?: CallOptions): Promise<DragOutAnswer>;

export interface DragOutHandleOptions {
  /** The file to drag, or a function giving it (null/undefined while there is none). */
  nativeFileId?: string | null | (() => string | null | undefined);
  onDrag?: (answer: DragOutAnswer) => void;
  onError?: (error: BridgeError) => void;
}

/** Returns a function that detaches the handle. */
export function attachDragOutHandle(element: HTMLElement, options?: DragOutHandleOptions): () => void;

// ---------------------------------------------------------------------------
// Sign-in

export interface SignInAttempt {
  requestId: string;
  redirectUri: string;
  state: string;
  expiresAt: number;
  authUrl: string;
}

export interface SignInOptions {
  /** The identity provider's address that finally returns the browser to `redirectUri`. */
  buildAuthUrl: (redirectUri: string, state: string) => string | URL | Promise<string | URL>;
  signal?: AbortSignal;
  /** Between polls (default 1000). */
  pollMs?: number;
  timeoutMs?: number;
  /** Called once the plug-in listens and the address is built, before the browser is opened; never after an abort. */
  onStart?: (attempt: SignInAttempt) => void;
}

/** Resolves with the URL the browser came back to. */
export function signIn(options: SignInOptions): Promise<string>;

// ---------------------------------------------------------------------------
// The instance and its host

/** What the instance keeps with the host's project. A malformed answer rejects ("unexpected-answer"). */
export function getInstanceState(options?: CallOptions): Promise<InstanceState>;

/**
 * Keeps `state` with the host's project (null forgets it); the host is told the project changed.
 * Rejects with "invalid-argument" before sending a value JSON does not carry as it is (undefined, a function, a cycle,
 * NaN, a Date, a Map…), "instance-state-too-deep" for arrays and objects nested more than 256 deep, and with the
 * plug-in's "instance-state-too-large" past 1 MiB of JSON text (UTF-8 bytes); a refused state changes nothing.
 * An abort or time-out once the call is sent does not undo it.
 */
export function setInstanceState(state: JsonValue, options?: CallOptions): Promise<void>;

/** Called each time the host restores a state while the page is open (a project reloaded, a preset, an undo). Returns the unsubscribe function. */
export function onInstanceStateRestored(handler: (restored: InstanceState, event: CustomEvent<InstanceState>) => void): () => void;

/** The host's tempo, time signature, transport, loop, position and track. A malformed answer rejects ("unexpected-answer"). */
export function getHostContext(options?: CallOptions): Promise<HostContext>;

/**
 * Called with the whole context each time it changes: the transport, tempo, time signature, loop, rate and track at once,
 * the position alone while playing at most ten times a second, nothing while the editor is hidden (what changed comes when
 * it shows). Nothing comes until something changes: start from getHostContext(). Returns the unsubscribe function.
 */
export function onHostContext(handler: (context: HostContext, event: CustomEvent<HostContext>) => void): () => void;

// ---------------------------------------------------------------------------
// Track capture

/** The WAV a capture wrote (32-bit float, the host's rate and channels): read and release it as a dropped file. */
export class CapturedTrack extends DroppedFile {
  readonly captureId: string;
  readonly type: "audio/wav";
  readonly record: CapturedFileRecord;
  readonly sampleRate: number | null;
  readonly channels: number | null;
  readonly startSample: number | null;
  readonly startPpq: number | null;
  /** The file's length. */
  readonly seconds: number;
  /** Frames the plug-in could not keep: they are absent from the file. */
  readonly droppedFrames: number;
  readonly reason: TrackCaptureReason;
  constructor(event: Extract<TrackCaptureEvent, { status: "finished" }>);
}

/** A running track capture. */
export interface TrackCapture {
  readonly captureId: string;
  /**
   * Resolves with the file when the capture ends: stopped, the transport stopped (`stop: "on-stop"`), maxSeconds
   * reached, the host's format changed, the WAV's 4 GiB reached. Rejects with the plug-in's code when it fails
   * ("track-capture-write-failed", "dropped-files-limit"), with "aborted" when it is cancelled (cancel() or the
   * signal), with "invalid-argument" when onProgress throws (the capture is cancelled).
   */
  readonly finished: Promise<CapturedTrack>;
  /** Ends the capture and keeps what was captured; resolves with the file, as `finished` does (a capture that already ended answers its outcome). */
  stop(options?: CallOptions): Promise<CapturedTrack>;
  /** Ends the capture and deletes what was captured; `finished` rejects as aborted. Once the capture has finished, the file is the page's and this does nothing. */
  cancel(options?: Pick<CallOptions, "timeoutMs">): Promise<void>;
}

export interface TrackCaptureOptions extends TrackCaptureRequest {
  /** Cancels the capture (in the plug-in too); before it has begun, captureTrack rejects as aborted, after it `finished` does. */
  signal?: AbortSignal;
  /** Each event of the capture, its final one included; a throw fails the capture ("invalid-argument"). */
  onProgress?: (event: TrackCaptureEvent) => void;
  /** For each call the capture makes (default 30000); the capture itself runs as long as it runs. */
  timeoutMs?: number;
}

/**
 * Begins capturing the audio that passes through the plug-in's track; resolves once the plug-in has begun. Options the
 * plug-in would refuse are refused before anything is sent ("track-capture-invalid-options"), an onProgress that is not
 * a function too ("invalid-argument"); a capture already running rejects with "track-capture-busy", a host without audio
 * processing with "track-capture-unavailable".
 */
export function captureTrack(options?: TrackCaptureOptions): Promise<TrackCapture>;

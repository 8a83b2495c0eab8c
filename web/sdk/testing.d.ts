import type {
  BridgeAnswers,
  BridgeErrorCode,
  BridgeMethod,
  BridgePayloads,
  FailureAnswer,
  HostContext,
  HostKind,
  InstanceState,
  JsonValue,
  LoopPoints,
  StagedFileRecord,
  TimeSignature,
  TrackCaptureEvent,
  TrackCaptureStart,
  TrackCaptureStop,
} from "./index.js";

/** A call's payload as the session receives it: what the page sent, copied as JSON (`{}` for none). */
export type MockPayload<M extends BridgeMethod> = BridgePayloads[M] extends undefined
  ? Record<string, unknown>
  : Partial<NonNullable<BridgePayloads[M]>>;

export interface MockHandlerContext<M extends BridgeMethod = BridgeMethod> {
  readonly method: M;
  readonly session: MockSession;
  /** The session's own answer to this call. */
  next(): Promise<BridgeAnswers[M] | FailureAnswer>;
  /** Resolves after `ms` (never, once the mock is uninstalled). */
  wait(ms: number): Promise<void>;
}

/**
 * Answers a call in the session's place: what it returns (or resolves with) is the answer, as JSON;
 * undefined leaves the call to the session; a throw or rejection rejects the bridge's promise (a call that
 * never reached the plug-in), over the mock bridge and the injected script alike. A finish it answers drops
 * its transfer whatever the answer, as the plug-in's finish does.
 */
export type MockHandler<M extends BridgeMethod = BridgeMethod> = (payload: MockPayload<M>, context: MockHandlerContext<M>) => unknown;

export type MockHandlers = { [M in BridgeMethod]?: MockHandler<M> };

/** Codes an answer (or its absence) can give; the others come from the page's side. */
export type MockFailureCode = Exclude<BridgeErrorCode, "native-bridge-missing" | "aborted" | "invalid-argument" | "export-source-failed">;

/**
 * A handler that fails its call with `code`, answering as the plug-in shapes that failure for the method
 * ("call-timed-out" never answers; "native-call-rejected" rejects the bridge's promise).
 * @throws TypeError for a code no answer can give.
 */
export function failWith(code: MockFailureCode): MockHandler<any>;

/** A handler whose answer (`then`'s, or the session's own) arrives `ms` late. */
export function delayAnswer<M extends BridgeMethod = any>(ms: number, then?: MockHandler<M>): MockHandler<M>;

/** A state as a host hands it back: the instance's id (this instance's own unless given) and the value (null: none kept). */
export interface SavedInstanceState {
  instanceId?: string | null;
  state: JsonValue | null;
}

/**
 * What the host changes of its context: the fields named replace the old ones (null: the host no longer gives it);
 * `position` and `track` change field by field. As the plug-in takes a track's details, a name, colour or index
 * left out or null keeps the last one, and so does an empty name.
 */
export interface HostContextChanges {
  sampleRate?: number | null;
  tempo?: number | null;
  timeSignature?: TimeSignature | null;
  playing?: boolean | null;
  recording?: boolean | null;
  looping?: boolean | null;
  loop?: LoopPoints | null;
  position?: { seconds?: number | null; samples?: number | null; ppq?: number | null; barStartPpq?: number | null };
  /** `colour` is "#rrggbb". */
  track?: { name?: string | null; colour?: string | null; index?: number | null };
}

/** The plug-in's events about its instance, its host and the track capture, by their backend names. */
export type MockHostEvent =
  | { name: "vnInstanceStateRestored"; payload: InstanceState }
  | { name: "vnHostContext"; payload: HostContext }
  | { name: "vnTrackCapture"; payload: TrackCaptureEvent };

/** The mock's running track capture. */
export interface MockTrackCapture {
  captureId: string;
  status: "waiting" | "recording";
  start: TrackCaptureStart;
  stop: TrackCaptureStop;
  maxSeconds: number;
  seconds: number;
  droppedFrames: number;
  sampleRate: number;
  channels: number;
  startSample: number | null;
  startPpq: number | null;
}

export interface MockSessionOptions {
  hostKind?: HostKind;
  dragOutDirectory?: string;
  /** What the host does with a drag-out request (default "accept"). */
  dragOut?: "accept" | "decline" | "unavailable";
  now?: () => number;
  onOpenUrl?: (url: string) => void;
  /** Method -> handler answering in the session's place. */
  handlers?: MockHandlers;
  /** What the instance keeps at the start, as a project opened again (default: nothing). */
  instanceState?: SavedInstanceState;
  /** What the host says at the start (default: nothing, every field null). */
  hostContext?: HostContextChanges;
  /** Receives each restore, change of the host's context and track capture event the page is told of (the mock bridges set their own). */
  onHostEvent?: (name: MockHostEvent["name"], payload: MockHostEvent["payload"]) => void;
}

export class MockSession {
  constructor(options?: MockSessionOptions);
  static readonly dispatchedMethods: string[];
  hostKind: HostKind;
  dragOutDirectory: string;
  dragOut: "accept" | "decline" | "unavailable";
  now: () => number;
  /** Method -> handler; set or delete one between calls. */
  readonly handlers: MockHandlers;
  readonly stagedFiles: Map<string, Blob>;
  readonly transfers: Map<string, unknown>;
  readonly nativeFiles: Map<string, { fileName: string; path: string; blob: Blob }>;
  /** Every call, [method, payload], in order (those a handler answered too). */
  readonly calls: Array<[string, unknown]>;
  readonly signInAttempt: { requestId: string; state: string; redirectUri: string; status: string } | null;
  /** True once stop() has come. */
  readonly stopped: boolean;
  /** Called a moment after each restore, change of the host's context and track capture event the page is told of; the mock bridge and installFakeJuceBackend set it to deliver the page's events. */
  onHostEvent: ((name: MockHostEvent["name"], payload: MockHostEvent["payload"]) => void) | null;
  /** What the instance keeps (a copy). */
  readonly instanceState: InstanceState;
  /**
   * The host restores a saved state (a project reloaded, a preset, an undo); past the plug-in's limits (1 MiB of JSON
   * text, 256 levels) it keeps nothing, as the plug-in refuses it. The page gets "vn-instance-state-restored" with what is
   * kept now, which this answers.
   * @throws TypeError for a state that is not a JSON value, or an instanceId that is not 32 lower-case hex digits.
   */
  restoreInstanceState(saved: SavedInstanceState): InstanceState;
  /** What the host has said (a copy): a fresh session's is all null. */
  readonly hostContext: HostContext;
  /**
   * The host changes its context; the page gets "vn-host-context" as the plug-in sends it: a change besides the
   * position a moment later, the position alone at most every 100 ms (the latest one). Answers the whole context.
   * @throws TypeError for a field no host gives, or a value it cannot be.
   */
  setHostContext(changes: HostContextChanges): HostContext;
  /**
   * The running track capture (a copy), or null. The mock's host plays a 440 Hz sine at half scale through the track,
   * each channel a quarter period ahead of the one before, in stereo, at its context's sampleRate (48000 until it
   * gives one), in real time on the session's clock. A capture follows the host's transport (setHostContext's
   * `playing`: "on-play" starts when it is true, "on-stop" ends when it is false after having been true) and its rate
   * (a change while recording ends it, "format-changed"); its events come every 250 ms while something changed, the
   * final one once. It never reaches the WAV's 4 GiB ("size-limit").
   */
  readonly trackCapture: MockTrackCapture | null;
  /**
   * The running capture fails as the plug-in's would (its "failed" event comes with the next); answers whether one was running.
   * @throws TypeError for another code.
   */
  failTrackCapture(code?: "track-capture-write-failed" | "dropped-files-limit"): boolean;
  /**
   * The plug-in could not keep `count` frames of the running recording: they are absent from the file and counted in
   * droppedFrames. Answers whether a capture was recording.
   */
  dropTrackCaptureFrames(count: number): boolean;
  /** One answer per call: the method's handler first, then the session itself. Never settles once the session is stopped. */
  handleBridgeCall(method: string, payload?: unknown): Promise<unknown>;
  /** The session's own answer, without the handlers. */
  answer(method: string, payload?: unknown): Promise<Record<string, unknown>>;
  /** The answer the plug-in gives `method` for the failure `code`. */
  failureAnswer(code: MockFailureCode, method: string, payload?: unknown): unknown;
  /** Resolves after `ms`, unless cancelTimers() or stop() comes first. */
  wait(ms: number): Promise<void>;
  /** Stops every wait still running. */
  cancelTimers(): void;
  /** The plug-in gone for good (as when the editor closes): no wait, call or answer goes on, now or later. */
  stop(): void;
  /** Stages a dropped file as the plug-in does: audio files only, at most 1024 at once. */
  stageFile(blob: Blob, name?: string): StagedFileRecord | { ok: false; status: "error"; method: "stageDroppedFile"; message: string };
  exportedFile(nativeFileId: string): { fileName: string; path: string; blob: Blob } | null;
  visitCallback(url: string): number;
}

/** The context of a host that has said nothing: every field null. */
export function emptyHostContext(): HostContext;

export function normaliseAnswer<T>(answer: T, options?: { dragOutDirectory?: string }): unknown;

export interface FakeJuceBackend {
  readonly session: MockSession;
  readonly sent: Array<{ name: string; payload: unknown }>;
  hold: Record<string, boolean>;
  drop: Record<string, boolean>;
  answer: Record<string, (payload: unknown) => unknown>;
  fire(name: string, payload: unknown): void;
  release(): void;
  readonly heldCount: number;
}

/**
 * A stand-in for JUCE's backend answered by `session`; run the injected script after it (installInjectedBridge does both).
 * An answer that rejects rejects the bridge's promise when it is sent, as against the mock bridge. The session's
 * restoreInstanceState(), setHostContext() and track captures reach the page as the plug-in's events (it sets the session's onHostEvent).
 */
export function installFakeJuceBackend(session?: MockSession): FakeJuceBackend;

export interface InjectedScriptValues {
  bridgeVersion?: string;
  pluginVersion?: string;
  releaseTag?: string;
  hostKind?: string;
  platform?: string;
}

/** The script the plug-in injects into every page (shipped in this package), with its values filled in. */
export function loadInjectedBridgeScript(values?: InjectedScriptValues): Promise<string>;

/** JUCE's backend (answered by `session`) with the injected script run over it: window.__VN_NATIVE__ is the real bridge object. */
export function installInjectedBridge(session?: MockSession): Promise<FakeJuceBackend>;

export function isSupportedAudioExtension(extension: string): boolean;
export function readPayloadString(payload: unknown, name: string): string;
export function readPayloadInteger(payload: unknown, name: string, fallback: number): number;
export function sanitizeDragOutFileName(fileName: string): string;
export function resolveDragOutFileName(fileName: string, mimeType: string): string;

// An example hosted page written against the SDK's types: the import, export
// and sign-in flows, the instance's kept state and the host's context, a
// capture of the track, the page events, the mock with its handlers and its
// host, and mistakes the types must catch (more in misuse-page.ts).
// Type-checked with `tsc --noEmit --strict`, never run.

import {
  BridgeError,
  CapturedTrack,
  DroppedFile,
  SDK_VERSION,
  attachDragOutHandle,
  call,
  captureTrack,
  checkBridgeVersion,
  exportFile,
  getHostContext,
  getInstanceState,
  health,
  isNativeHost,
  onDiagnostic,
  onFileDrop,
  onHostContext,
  onInstanceStateRestored,
  setInstanceState,
  signIn,
  supports,
  type BridgeErrorCode,
  type BridgeErrorKind,
  type ChunkAnswer,
  type ExportedFile,
  type HealthAnswer,
  type HostContext,
  type InstanceState,
  type JsonValue,
  type TrackCapture,
  type TrackCaptureEvent,
  type TrackCaptureReason,
} from "@varnel/page-sdk";
import { MockSession as MockSessionFromMock, delayAnswer, failWith, installMockBridge } from "@varnel/page-sdk/mock";
import { MockSession, emptyHostContext, installInjectedBridge, normaliseAnswer } from "@varnel/page-sdk/testing";

const mock = installMockBridge({
  signIn: "auto",
  dragOut: "decline",
  latencyMs: 5,
  handlers: {
    readDroppedFileChunk: (payload, context) => ((payload.offset ?? 0) > 0 ? failWith("dropped-file-read-failed")(payload, context) : undefined),
    getBridgeHealth: delayAnswer(100),
    beginExternalAuthCallback: async (_payload, { next, wait }) => {
      await wait(10);
      return next();
    },
  },
});
if (mock) {
  mock.dropFiles([new File([new Uint8Array(4)], "take.wav")]);
  mock.handlers.finishCachedArtifactWrite = failWith("transfer-finalize-failed");
  delete mock.handlers.readDroppedFileChunk;
}

// Each entry point's values are values.
const standalone = new MockSessionFromMock({ hostKind: "au", handlers: { logout: failWith("call-timed-out") } });
void standalone.handleBridgeCall("logout");
if (!standalone.stopped) {
  standalone.stop();
}
void installInjectedBridge(new MockSession()).then((backend) => backend.release());

// An exhaustive switch over every code the SDK gives.
function describeFailure(code: BridgeErrorCode): string {
  switch (code) {
    case "dropped-file-not-audio":
    case "dropped-file-not-staged":
    case "dropped-file-offset-outside":
    case "dropped-file-open-failed":
    case "dropped-file-seek-failed":
    case "dropped-file-read-failed":
    case "dropped-files-limit":
      return "import";
    case "drag-out-directory-failed":
    case "transfer-staging-failed":
    case "transfer-unknown":
    case "transfers-limit":
    case "transfer-chunk-too-large":
    case "transfer-closed":
    case "transfer-chunk-out-of-order":
    case "transfer-chunk-invalid-base64":
    case "transfer-write-failed":
    case "transfer-size-mismatch":
    case "transfer-finalize-failed":
    case "drag-out-file-not-staged":
    case "drag-out-unavailable":
    case "drag-out-declined":
    case "export-source-failed":
      return "export";
    case "external-url-rejected":
    case "external-url-declined":
    case "sign-in-not-active":
    case "sign-in-listener-failed":
    case "sign-in-thread-failed":
    case "sign-in-expired":
    case "sign-in-cancelled":
      return "sign-in";
    case "instance-state-missing":
    case "instance-state-too-large":
    case "instance-state-too-deep":
      return "instance";
    case "track-capture-invalid-options":
    case "track-capture-busy":
    case "track-capture-write-failed":
    case "track-capture-unavailable":
    case "track-capture-not-found":
      return "capture";
    case "native-call-failed":
    case "native-integration-unavailable":
    case "method-unsupported":
    case "native-bridge-missing":
    case "native-failure":
    case "call-timed-out":
    case "aborted":
    case "native-call-rejected":
    case "unexpected-answer":
    case "invalid-argument":
      return "bridge";
    default: {
      const unhandled: never = code;
      return unhandled;
    }
  }
}

async function start(): Promise<void> {
  const report: HealthAnswer = await health({ timeoutMs: 5000 });
  const canExport: boolean = report.capabilities.dragOutArtifacts && supports("beginCachedArtifactWrite");
  console.log(report.hostKind, report.pluginVersion, canExport, isNativeHost());
  const versions = checkBridgeVersion();
  if (versions && !versions.compatible) {
    console.log(`SDK ${SDK_VERSION} does not speak bridge ${versions.bridgeVersion}`);
  }

  // Import: every dropped file uploaded as it streams, then released.
  const stop = onFileDrop(async ({ files, rejectedFileCount, message, code }) => {
    console.log(rejectedFileCount, message?.toUpperCase(), code === "drop-not-audio" || code === "drop-failed");
    for (const file of files) {
      const controller = new AbortController();
      const reader = file.stream({ signal: controller.signal, onProgress: ({ loaded, total }) => console.log(loaded / total), release: false }).getReader();
      for (let part = await reader.read(); !part.done; part = await reader.read()) {
        // A chunk goes to fetch() and new Blob() as it is.
        await fetch("/upload", { method: "POST", body: part.value });
        console.log(new Blob([part.value]).size);
      }
      await file.release();
      const whole: ArrayBuffer = await file.arrayBuffer();
      const blob: Blob = await file.blob({ chunkBytes: 65536 });
      console.log(file.name, file.type, file.size, whole.byteLength, blob.size, file.released);
    }
  });
  stop();

  // Export, then the drag-out handle.
  const render = new Blob([new Uint8Array(44)], { type: "audio/wav" });
  const controller = new AbortController();
  let exported: ExportedFile | null = null;
  try {
    exported = await exportFile(render, { filename: "mix.wav", signal: controller.signal, onProgress: (p) => console.log(p.loaded, p.total, p.chunkIndex) });
    console.log(exported.nativeFileId, exported.fileName, exported.path, exported.size);
  } catch (error) {
    if (error instanceof BridgeError) {
      const kind: BridgeErrorKind = error.kind;
      if (error.code === "transfer-write-failed" || kind === "aborted") {
        console.log(error.method, error.message, error.answer?.message, describeFailure(error.code));
      }
      if (error.answer && "path" in error.answer) {
        console.log(error.answer.path.length);
      }
      console.log(error.unexpectedAnswer);
    }
  }
  const handle = document.createElement("div");
  const detach = attachDragOutHandle(handle, {
    nativeFileId: () => exported?.nativeFileId,
    onDrag: (answer) => console.log(answer.status === "dragging", answer.path),
    onError: (error) => console.log(error.kind === "declined"),
  });
  detach();

  // Sign-in in the user's browser.
  const callbackUrl: string = await signIn({
    buildAuthUrl: (redirectUri, state) => new URL(`https://id.example/authorize?redirect_uri=${encodeURIComponent(redirectUri)}&state=${state}`),
    pollMs: 500,
    onStart: ({ requestId, expiresAt, authUrl }) => console.log(requestId, expiresAt, authUrl),
  });
  console.log(new URL(callbackUrl).searchParams.get("code"));

  // Low-level calls are typed by method.
  const chunk: ChunkAnswer = await call("readDroppedFileChunk", { fileId: "x", offset: 0, size: 1024 });
  console.log(chunk.base64.length, chunk.done);
  const poll = await call("pollExternalAuthCallback", { requestId: "r" });
  if (poll.status === "pending") {
    console.log(poll.expiresAt);
  } else {
    const url: string = poll.callbackUrl;
    console.log(url);
  }
  const auth = await call("getAuthState", undefined, { timeoutMs: 100 });
  console.log(auth.loggedIn, (await call("logout")).ok, (await call("beginCachedArtifactWrite", {})).fileName);

  // @ts-expect-error a chunk read needs its fileId
  await call("readDroppedFileChunk", { offset: 0 });
  // @ts-expect-error exportFile takes bytes, not text
  await exportFile("not bytes", { filename: "x.wav" });
  // @ts-expect-error signIn needs buildAuthUrl
  await signIn({ pollMs: 10 });
}

// The instance's state kept with the project, and the host's context.
async function followHost(): Promise<void> {
  const kept: InstanceState = await getInstanceState({ timeoutMs: 1000 });
  const job: JsonValue | null = kept.state;
  if (job !== null && typeof job === "object" && !Array.isArray(job) && typeof job.id === "string") {
    console.log(job.id.length, kept.instanceId?.length);
  }
  await setInstanceState({ job: { id: "j-1", takes: [1, 2.5, null], done: false } }, { signal: new AbortController().signal });
  await setInstanceState(null);
  const off = onInstanceStateRestored(({ instanceId, state }, event) => console.log(instanceId, state, event.detail.state));
  off();
  const context: HostContext = await getHostContext();
  console.log(context.tempo?.toFixed(1), context.timeSignature?.numerator, context.track.colour, context.position.ppq, context.loop?.endPpq);
  const stop = onHostContext((now, event) => console.log(now.playing === true, event.detail.track.name));
  stop();
  const answer = await call("getInstanceState");
  console.log(answer.ok, answer.instanceId);
  await call("setInstanceState", { state: [1, "two", { three: 3 }] });
  // @ts-expect-error a state is JSON: no functions in it
  await setInstanceState({ render: () => 1 });
}
void followHost();

// A take of what passes through the track: from play to stop, read as a dropped file.
async function captureTake(): Promise<void> {
  const controller = new AbortController();
  const progress = (event: TrackCaptureEvent): void => {
    if (event.status === "finished") {
      console.log(event.reason, event.file.fileId, event.file.type === "audio/wav");
    } else if (event.status === "failed") {
      console.log(event.error.length);
    } else {
      console.log(event.status, event.seconds, event.droppedFrames, event.sampleRate ?? 0, event.channels, event.startPpq);
    }
  };
  const capture: TrackCapture = await captureTrack({ start: "on-play", stop: "on-stop", maxSeconds: 120, signal: controller.signal, onProgress: progress, timeoutMs: 5000 });
  console.log(capture.captureId.length);
  const file: CapturedTrack = await capture.finished;
  const reason: TrackCaptureReason = file.reason;
  const dropped: DroppedFile = file;
  console.log(file.name, file.size, file.type, file.sampleRate, file.channels, file.startSample, file.startPpq, file.seconds, file.droppedFrames, reason, dropped.fileId);
  const reader = file.stream({ release: false, onProgress: ({ loaded, total }) => console.log(loaded / total) }).getReader();
  for (let part = await reader.read(); !part.done; part = await reader.read()) {
    console.log(part.value.byteLength);
  }
  await file.release();

  const manual = await captureTrack();
  const stopped = await manual.stop({ timeoutMs: 1000 });
  console.log(stopped.reason === "stopped", (await manual.finished) === stopped);
  await (await captureTrack({ maxSeconds: 1 })).cancel({ timeoutMs: 100 });
  try {
    await captureTrack({ start: "now" });
  } catch (error) {
    if (error instanceof BridgeError && (error.code === "track-capture-busy" || error.code === "track-capture-unavailable")) {
      console.log(error.kind);
    }
  }

  const begun = await call("beginTrackCapture", { start: "now", maxSeconds: 5 });
  await call("stopTrackCapture", { captureId: begun.captureId });
  await call("cancelTrackCapture", { captureId: begun.captureId });
  await call("beginTrackCapture");
  // @ts-expect-error a capture starts now or on play
  await captureTrack({ start: "later" });
}
void captureTake();
window.addEventListener("vn-track-capture", (event) => console.log(event.detail.status, event.detail.captureId, event.detail.seconds));

const withHost = new MockSession({ instanceState: { state: { job: "j" } }, hostContext: { tempo: 120, track: { name: "Lead", colour: "#ff0000" } } });
withHost.setHostContext({ playing: true, position: { ppq: 4 }, loop: null });
const restored: InstanceState = withHost.restoreInstanceState({ instanceId: null, state: null });
console.log(restored, withHost.hostContext.tempo, withHost.instanceState.state, emptyHostContext().track.name);
withHost.onHostEvent = (name, payload) => console.log(name, payload);
console.log(withHost.failTrackCapture("track-capture-write-failed"), withHost.dropTrackCaptureFrames(10), withHost.trackCapture?.status, withHost.trackCapture?.maxSeconds);

// Page events through WindowEventMap.
window.addEventListener("vn-host-context", (event) => console.log(event.detail.track.index));
window.addEventListener("vn-instance-state-restored", (event) => console.log(event.detail.instanceId));
window.addEventListener("vn-native-file-drop", (event) => {
  const first = event.detail.files[0];
  console.log(first?.fileId, first?.lastModified, event.detail.textPreview);
  // @ts-expect-error staged records have no path
  console.log(first?.path);
});
window.addEventListener("vn-native-diagnostic", (event) => console.log(event.detail.type, event.detail.details));
onDiagnostic((detail) => {
  if (detail.type === "native-text-dropped") {
    console.log(detail.details.textPreview.length, detail.details.textLength);
  } else if (detail.type === "native-drop-staged") {
    console.log(detail.details.inputFiles.map((file) => file.supportedAudio && file.exists));
  } else if (detail.type === "native-drop-payload-emitted") {
    console.log(detail.details.files.length);
  }
  // @ts-expect-error a catcher diagnostic carries no details
  console.log(detail.type === "native-drop-catcher-shown" && detail.details.enabled);
});
window.dispatchEvent(new Event("vn-native-host-file-drag-ended"));
console.log(window.__VN_NATIVE__?.hostKind);

// The mock session for unit tests.
const session = new MockSession({ dragOut: "accept", now: () => 0 });
void session.handleBridgeCall("getBridgeHealth").then((answer) => normaliseAnswer(answer));

void start();

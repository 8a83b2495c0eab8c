// An example hosted page written against the SDK's types: the import, export
// and sign-in flows, the page events, and mistakes the types must catch.
// Type-checked with `tsc --noEmit --strict`, never run.

import {
  BridgeError,
  attachDragOutHandle,
  call,
  exportFile,
  health,
  isNativeHost,
  onDiagnostic,
  onFileDrop,
  signIn,
  supports,
  type BridgeErrorKind,
  type ChunkAnswer,
  type ExportedFile,
  type HealthAnswer,
} from "@varnel/page-sdk";
import { installMockBridge } from "@varnel/page-sdk/mock";
import { MockSession, normaliseAnswer } from "@varnel/page-sdk/testing";

const mock = installMockBridge({ signIn: "auto", dragOut: "decline", latencyMs: 5 });
if (mock) {
  mock.dropFiles([new File([new Uint8Array(4)], "take.wav")]);
}

async function start(): Promise<void> {
  const report: HealthAnswer = await health({ timeoutMs: 5000 });
  const canExport: boolean = report.capabilities.dragOutArtifacts && supports("beginCachedArtifactWrite");
  console.log(report.hostKind, report.pluginVersion, canExport, isNativeHost());

  // Import: every dropped file hashed as it streams, then released.
  const stop = onFileDrop(async ({ files, rejectedFileCount, message }) => {
    console.log(rejectedFileCount, message?.toUpperCase());
    for (const file of files) {
      const controller = new AbortController();
      const reader = file.stream({ signal: controller.signal, onProgress: ({ loaded, total }) => console.log(loaded / total) }).getReader();
      for (let part = await reader.read(); !part.done; part = await reader.read()) {
        const bytes: Uint8Array = part.value;
        console.log(bytes.byteLength);
      }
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
        console.log(error.method, error.message, error.answer);
      }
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
  }

  // @ts-expect-error a chunk read needs its fileId
  await call("readDroppedFileChunk", { offset: 0 });
  // @ts-expect-error exportFile takes bytes, not text
  await exportFile("not bytes", { filename: "x.wav" });
  // @ts-expect-error signIn needs buildAuthUrl
  await signIn({ pollMs: 10 });
}

// Page events through WindowEventMap.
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

// The README's example, as written there.
declare function showProgress(name: string, fraction: number): void;
declare function upload(name: string, bytes: Uint8Array): Promise<void>;
declare const renderedBlob: Blob;

async function readmeExample(): Promise<void> {
  onFileDrop(async ({ files }) => {
    for (const file of files) {
      const reader = file.stream({ onProgress: ({ loaded, total }) => showProgress(file.name, loaded / total) }).getReader();
      for (let part = await reader.read(); !part.done; part = await reader.read()) {
        await upload(file.name, part.value); // the next chunk is read only now; the file is released at the end
      }
    }
  });

  const controller = new AbortController(); // controller.abort() cancels the transfer in the plug-in too
  const exported = await exportFile(renderedBlob, { filename: "mix.wav", signal: controller.signal });
  attachDragOutHandle(document.querySelector<HTMLElement>("#drag-handle")!, { nativeFileId: exported.nativeFileId });
}
void readmeExample;

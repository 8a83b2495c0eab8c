// A page that misuses the SDK: every line marked "error TS<code>" must fail
// to type-check with that error, and no other line may fail
// (tests/web/sdk-package.test.mjs compiles it with the example page's options).

import { BridgeError, call, captureTrack, exportFile, getHostContext, getInstanceState, onFileDrop, setInstanceState, type BridgeErrorCode } from "@varnel/page-sdk";
import { MockSession, failWith, installMockBridge } from "@varnel/page-sdk/mock";

export async function misuse(error: BridgeError): Promise<void> {
  // A misspelt method.
  await call("readDroppedFileChunks", { fileId: "x" }); // error TS2345
  // A method the plug-in does not serve.
  await call("pollLogin", { deviceCode: "x" }); // error TS2345
  // A payload left out where the method takes one.
  await call("openExternalUrl"); // error TS2554
  // A payload where the method takes none.
  await call("getAuthState", { now: true }); // error TS2345
  // A payload field of the wrong type.
  await call("readDroppedFileChunk", { fileId: 42 }); // error TS2322

  // Answers are typed by method: a chunk has no callbackUrl.
  const chunk = await call("readDroppedFileChunk", { fileId: "x" });
  console.log(chunk.callbackUrl); // error TS2339

  // A code that does not exist.
  if (error.code === "transfer-too-large") { // error TS2367
    return;
  }

  // A switch that leaves a code unhandled.
  switch (error.code) {
    case "aborted":
    case "call-timed-out":
      return;
    default: {
      const unhandled: never = error.code; // error TS2322
      console.log(unhandled);
    }
  }
}

// A failure answer is typed: a declined drag-out's path is a string, not a number.
export function failurePath(error: BridgeError): number | undefined {
  return error.answer && "path" in error.answer ? error.answer.path : undefined; // error TS2322
}

// The drop's code is one of its own, not an error code.
onFileDrop((drop) => {
  const code: BridgeErrorCode | undefined = drop.code; // error TS2322
  console.log(code);
});

// A dropped file's chunk is not text.
export async function upload(stream: ReadableStream<Uint8Array<ArrayBuffer>>): Promise<void> {
  const { value } = await stream.getReader().read();
  const text: string | undefined = value; // error TS2322
  console.log(text);
  await exportFile("not bytes"); // error TS2345
}

// The mock's failures are the plug-in's codes; "aborted" is the page's own doing.
installMockBridge({ handlers: { getAuthState: failWith("aborted") } }); // error TS2345
installMockBridge({ handlers: { getAuthState: failWith("sign-in-expired") } });
new MockSession({ hostKind: "vst4" }); // error TS2820

// A kept state is JSON; what the host does not say is null.
export async function misuseInstance(): Promise<void> {
  await setInstanceState(() => 1); // error TS2345
  await setInstanceState(undefined); // error TS2345
  await setInstanceState(); // error TS2554
  const context = await getHostContext();
  console.log(context.tempo.toFixed(1)); // error TS18047
  const { state } = await getInstanceState();
  // Not null, but not known to be an object either.
  console.log(state?.job); // error TS2339
}
new MockSession({ hostContext: { bpm: 120 } }); // error TS2353

// A capture's options and its file are typed; until audio flows its rate may be null.
export async function misuseCapture(): Promise<void> {
  await captureTrack({ stop: "on-pause" }); // error TS2322
  await captureTrack({ maxSeconds: "5" }); // error TS2322
  const capture = await captureTrack();
  const file = await capture.finished;
  console.log(file.reason === "cancelled"); // error TS2367
  console.log(file.sampleRate.toFixed(0)); // error TS18047
  await capture.stop("now"); // error TS2559
  await call("stopTrackCapture", {}); // error TS2345
}
new MockSession().failTrackCapture("track-capture-busy"); // error TS2345

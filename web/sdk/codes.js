// The plug-in's fixed English messages, each mapped once to a stable code and
// an error kind, so a page branches on `code` and never on the text. A new
// native message is one more row here (`prefix` rows match the start of the
// text, for messages that carry a reason after a colon).

export const messageCodes = [
  // Dropped-file staging and reads.
  { message: "Dropped file is not a supported audio file.", code: "dropped-file-not-audio", kind: "failed" },
  { message: "Dropped file is not staged.", code: "dropped-file-not-staged", kind: "failed" },
  { message: "Dropped file chunk offset is outside the file.", code: "dropped-file-offset-outside", kind: "failed" },
  { message: "Could not open the dropped file.", code: "dropped-file-open-failed", kind: "failed" },
  { message: "Could not seek inside the dropped file.", code: "dropped-file-seek-failed", kind: "failed" },
  { message: "Could not read the dropped file.", code: "dropped-file-read-failed", kind: "failed" },
  { message: "Too many dropped files are staged.", code: "dropped-files-limit", kind: "failed" },

  // Export transfers and drag-out.
  { message: "Could not create the native drag-out cache directory: ", prefix: true, code: "drag-out-directory-failed", kind: "failed" },
  { message: "Could not create a native staging file.", code: "transfer-staging-failed", kind: "failed" },
  { message: "Unknown native drag-out transfer.", code: "transfer-unknown", kind: "failed" },
  { message: "Too many native drag-out transfers are open.", code: "transfers-limit", kind: "failed" },
  { message: "Native drag-out chunk is too large.", code: "transfer-chunk-too-large", kind: "failed" },
  { message: "Native drag-out transfer is already closed.", code: "transfer-closed", kind: "failed" },
  { message: "Native drag-out chunks arrived out of order.", code: "transfer-chunk-out-of-order", kind: "failed" },
  { message: "Native drag-out chunk was not valid base64.", code: "transfer-chunk-invalid-base64", kind: "failed" },
  { message: "Could not write native drag-out chunk.", code: "transfer-write-failed", kind: "failed" },
  { message: "Native drag-out transfer ended with an unexpected byte count.", code: "transfer-size-mismatch", kind: "failed" },
  { message: "Could not finalize the native drag-out file.", code: "transfer-finalize-failed", kind: "failed" },
  { message: "Native drag-out file is not staged.", code: "drag-out-file-not-staged", kind: "failed" },
  { message: "Native drag-out is unavailable in this host.", code: "drag-out-unavailable", kind: "unavailable" },
  { message: "The host did not accept the native drag-out request.", code: "drag-out-declined", kind: "declined" },

  // External links and browser sign-in.
  { message: "Only http and https URLs can be opened externally.", code: "external-url-rejected", kind: "failed" },
  { message: "The operating system did not accept the external browser request.", code: "external-url-declined", kind: "declined" },
  { message: "No active browser sign-in callback matches this request.", code: "sign-in-not-active", kind: "failed" },
  { message: "Could not start the local browser sign-in callback listener.", code: "sign-in-listener-failed", kind: "failed" },
  { message: "Could not start the local browser sign-in callback thread.", code: "sign-in-thread-failed", kind: "failed" },
  { message: "Browser sign-in timed out.", code: "sign-in-expired", kind: "timeout" },
  { message: "Browser sign-in was cancelled.", code: "sign-in-cancelled", kind: "aborted" },

  // The state kept with the host's project.
  { message: "setInstanceState needs a state: any JSON value, or null to forget the kept one.", code: "instance-state-missing", kind: "invalid" },
  { message: "The instance state is larger than 1 MiB of JSON text.", code: "instance-state-too-large", kind: "failed" },
  { message: "The instance state nests arrays and objects more than 256 deep.", code: "instance-state-too-deep", kind: "failed" },

  // Capturing what passes through the plug-in's track.
  { message: 'beginTrackCapture takes start "now" or "on-play", stop "manual" or "on-stop", and maxSeconds above 0 and at most 3600.', code: "track-capture-invalid-options", kind: "invalid" },
  { message: "A track capture is already running.", code: "track-capture-busy", kind: "failed" },
  { message: "Could not write the captured audio: the disk is full or its folder cannot be written.", code: "track-capture-write-failed", kind: "failed" },
  { message: "Track capture is unavailable in this host.", code: "track-capture-unavailable", kind: "unavailable" },
  { message: "No track capture with this id is running.", code: "track-capture-not-found", kind: "failed" },

  // Whole-call failures.
  { message: "The native bridge could not complete this call.", code: "native-call-failed", kind: "failed" },
  { message: "JUCE native integration is unavailable.", code: "native-integration-unavailable", kind: "unavailable" },
  { message: "Native login pairing is not used by this build.", code: "method-unsupported", kind: "unsupported" },
  { message: " is not implemented in this native skeleton yet.", suffix: true, code: "method-unsupported", kind: "unsupported" },
];

// Codes the SDK itself gives, for failures no native message describes.
export const sdkCodes = Object.freeze({
  noBridge: "native-bridge-missing",
  unknownMethod: "method-unsupported",
  unknownFailure: "native-failure",
  timeout: "call-timed-out",
  aborted: "aborted",
  rejected: "native-call-rejected",
  protocol: "unexpected-answer",
  invalidArgument: "invalid-argument",
  sourceFailed: "export-source-failed",
});

// Why a drop staged nothing: the drop event's `message`, each with a code.
// A message not listed here (the operating system's own reason for a file
// it could not hand over) is "drop-failed".
export const dropMessageCodes = [
  { message: "The dropped item was not a supported audio file.", code: "drop-not-audio" },
  { message: "The DAW did not expose a readable audio file to the plugin.", code: "drop-without-files" },
  { message: "The DAW drop only exposed text/XML, and no readable audio file path was found.", code: "drop-text-without-path" },
  { message: "Logic did not provide a readable audio file.", code: "drop-unreadable" },
];

export const dropFailedCode = "drop-failed";

export function lookupDropMessage(message) {
  const row = dropMessageCodes.find((r) => r.message === message);
  return row ? row.code : dropFailedCode;
}

export function lookupMessage(message) {
  const text = typeof message === "string" ? message : "";
  for (const row of messageCodes) {
    if (row.prefix ? text.startsWith(row.message) : row.suffix ? text.endsWith(row.message) : text === row.message) {
      return row;
    }
  }
  return null;
}

// Base64 in the forms the plug-in speaks (standard alphabet, "=" padding, no
// line breaks). A chunk is a megabyte or more, so the engine's own codec does
// the work where it has one (Uint8Array.fromBase64 / toBase64), and atob/btoa
// where it does not.

const strictForm = /^[A-Za-z0-9+/]*={0,2}$/;

/** Strict decoding: a text that is not whole padded groups throws. */
export function decodeBase64(text) {
  text = String(text);
  // The engines' decoders also take blanks and missing padding; the plug-in never sends those.
  if ((text.length & 3) !== 0) {
    throw invalid();
  }
  if (typeof Uint8Array.fromBase64 === "function") {
    // "strict" refuses missing padding and stray bits; a blank the decoder skipped
    // shows as fewer bytes. (Testing the form with a pattern first cost more
    // than the decoding itself on a megabyte.)
    let out;
    try {
      out = Uint8Array.fromBase64(text, { lastChunkHandling: "strict" });
    } catch {
      throw invalid();
    }
    const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
    if (out.length !== (text.length / 4) * 3 - padding) {
      throw invalid();
    }
    return out;
  }
  if (!strictForm.test(text)) {
    throw invalid();
  }
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) {
    out[i] = binary.charCodeAt(i);
  }
  return out;
}

function invalid() {
  return new Error("the chunk is not valid Base64");
}

export function encodeBase64(bytes) {
  if (typeof bytes.toBase64 === "function") {
    return bytes.toBase64();
  }
  let text = "";
  // Slices keep String.fromCharCode below argument-count limits.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

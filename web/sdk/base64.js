// Base64 in the forms the plug-in speaks (standard alphabet, "=" padding, no
// line breaks), without growing strings: one buffer per chunk.

const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const values = new Int16Array(128).fill(-1);
for (let i = 0; i < alphabet.length; i += 1) {
  values[alphabet.charCodeAt(i)] = i;
}

/** Strict decoding: a text that is not whole padded groups throws. */
export function decodeBase64(text) {
  text = String(text);
  let length = text.length;
  while (length > 0 && text.charCodeAt(length - 1) === 61) {
    length -= 1;
  }
  if ((text.length & 3) !== 0 || text.length - length > 2) {
    throw new Error("the chunk is not valid Base64");
  }
  const out = new Uint8Array((length * 3) >> 2);
  let o = 0;
  let acc = 0;
  let bits = 0;
  for (let i = 0; i < length; i += 1) {
    const c = text.charCodeAt(i);
    const v = c < 128 ? values[c] : -1;
    if (v < 0) {
      throw new Error("the chunk is not valid Base64");
    }
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o] = (acc >> bits) & 255;
      o += 1;
    }
  }
  return out;
}

export function encodeBase64(bytes) {
  let text = "";
  // Slices keep String.fromCharCode below argument-count limits.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

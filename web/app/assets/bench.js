// ?bench=1: the transfer benchmark's side of the reference page. Each arm
// moves the same bytes through the bridge and over plain HTTP on the page's
// own loopback server, run after run, and reports every run:
//   - import: every dropped file is read `runs` times through the page SDK
//     (readDroppedFileChunk) and fetched as often from /__files/<fetchFile>,
//     the two alternating; the import panel stands aside;
//   - export: with exportMiB=N, N MiB made here (xorshift32, seed 1, as the
//     benchmark's runner makes them) are exported `runs` times through the
//     page SDK (beginCachedArtifactWrite / appendCachedArtifactChunk /
//     finishCachedArtifactWrite) and POSTed as often to /__upload; exportChunk
//     sets the export's chunk size in bytes (the SDK's 1 MiB by default).
//     Once, before them: the page's own encoding of every chunk
//     (export-encode), and WebKit's share of posting the same messages
//     (export-message).
// The timed part only moves bytes; a position-weighted checksum of what
// arrived is taken outside it, and the runner compares it with the file's.

import { exportFile, onFileDrop } from "/sdk/index.js";
import { encodeBase64 } from "/sdk/base64.js";

const app = window.VarnelApp;
const query = new URLSearchParams(location.search);
const runs = Math.max(1, Math.min(10, Number(query.get("runs")) || 3));
const fetchName = query.get("fetchFile");
const exportMiB = Math.max(0, Math.min(4096, Number(query.get("exportMiB")) || 0));

// Fletcher-style sums over every byte, in order: the runner computes the same.
function checksum(parts) {
  let a = 1;
  let b = 0;
  for (const part of parts) {
    for (let i = 0; i < part.length; i += 1) {
      a = (a + part[i]) % 65521;
      b = (b + a) % 65521;
    }
  }
  return (b * 65536 + a) >>> 0;
}

// Keeps the bytes for the checksum only when the file is small enough to hold.
const keepUpTo = 256 * 1048576;

async function drain(reader, size) {
  const parts = [];
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) {
      return { bytes, parts: size <= keepUpTo ? parts : null };
    }
    bytes += value.length;
    parts.push(value);
    if (size > keepUpTo) {
      parts.length = 0;
    }
  }
}

async function timed(arm, run, size, read) {
  const started = performance.now();
  try {
    const { bytes, parts } = await read();
    const ms = performance.now() - started;
    app.report("bench-run", { arm, run, bytes, ms, checksum: parts ? checksum(parts) : null });
  } catch (error) {
    app.report("bench-run", { arm, run, error: String((error && error.message) || error) });
  }
}

function fetchArm(size) {
  return fetch("/__files/" + fetchName, { cache: "no-store" }).then((response) => {
    if (!response.ok || !response.body) {
      throw new Error("HTTP " + response.status);
    }
    return drain(response.body.getReader(), size);
  });
}

let queue = Promise.resolve();

onFileDrop((drop) => {
  for (const file of drop.files) {
    queue = queue.then(async () => {
      for (let run = 1; run <= runs; run += 1) {
        if (fetchName) {
          await timed("import-fetch", run, file.size, () => fetchArm(file.size));
        }
        await timed("import-bridge", run, file.size, () => drain(file.stream({ release: false }).getReader(), file.size));
      }
      await file.release().catch(() => {});
      app.report("bench-done", { arm: "import", name: file.name });
    });
  }
});

function makeBytes(mib) {
  const words = new Uint32Array(mib * 262144);
  let x = 1;
  for (let i = 0; i < words.length; i += 1) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    words[i] = x >>> 0;
  }
  return new Uint8Array(words.buffer);
}

if (exportMiB > 0) {
  queue = queue.then(async () => {
    const bytes = makeBytes(exportMiB);
    const blob = new Blob([bytes], { type: "audio/wav" });
    // A chunk's message as the page posts it, as an event nobody listens to.
    const chunkMessage = (i) => JSON.stringify({ eventId: "vnBenchUnheard", payload: { name: "__vn_bench",
      params: ["appendCachedArtifactChunk", { transferId: "0", chunkIndex: i, base64: encodeBase64(bytes.subarray(i * 1048576, (i + 1) * 1048576)) }], resultId: i } });
    const chunkCount = Math.ceil(bytes.length / 1048576);
    // The page's own share of an export: encoding every chunk, and the JSON of its call.
    {
      const started = performance.now();
      let length = 0;
      for (let i = 0; i < chunkCount; i += 1) {
        length += chunkMessage(i).length;
      }
      app.report("bench-run", { arm: "export-encode", run: 0, bytes: bytes.length, ms: performance.now() - started,
        native: typeof bytes.toBase64 === "function" && typeof Uint8Array.fromBase64 === "function", length });
    }
    // WebKit's share, on the page's own thread: posting the same messages
    // (made one at a time, outside the timed part).
    {
      let ms = 0;
      for (let i = 0; i < chunkCount; i += 1) {
        const text = chunkMessage(i);
        const started = performance.now();
        window.__JUCE__.postMessage(text);
        ms += performance.now() - started;
      }
      app.report("bench-run", { arm: "export-message", run: 0, bytes: bytes.length, ms });
    }
    for (let run = 1; run <= runs; run += 1) {
      await timed("export-post", run, bytes.length, async () => {
        const response = await fetch("/__upload", { method: "POST", body: blob });
        const answer = await response.json();
        return { bytes: answer.bytes, parts: null };
      });
      const started = performance.now();
      try {
        const finished = await exportFile(blob, { filename: `bench-export-${run}.wav`, mimeType: "audio/wav", chunkBytes: Number(query.get("exportChunk")) || undefined });
        app.report("bench-run", { arm: "export-bridge", run, bytes: finished.size, ms: performance.now() - started, path: finished.path });
      } catch (error) {
        app.report("bench-run", { arm: "export-bridge", run, error: String((error && error.message) || error) });
      }
    }
    app.report("bench-done", { arm: "export" });
  });
}

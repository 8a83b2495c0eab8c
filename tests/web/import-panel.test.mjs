// The reference page's import panel in Chromium, on the real reference
// server, with a stand-in bridge that serves files from memory: the digest
// of what the panel read, bridge errors shown without stopping the next
// drop, and drops that staged nothing.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { launchBrowser } from "./browser.mjs";

// Installed before the page's scripts: files by fileId, answered the way the
// plug-in does, with a chunk cap so that odd chunk sizes can be tested.
function installFakeBridge() {
  const files = {};
  const released = [];
  function bytesOf(spec) {
    const out = new Uint8Array(spec.size);
    let x = spec.seed >>> 0;
    for (let i = 0; i < out.length; i += 1) {
      x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
      out[i] = x >>> 24;
    }
    return out;
  }
  function toBase64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }
  window.__fakeImport = {
    add(fileId, spec) {
      files[fileId] = { bytes: bytesOf(spec), cap: spec.cap || 1048576, failAt: spec.failAt };
    },
    released,
  };
  window.__VN_NATIVE__ = {
    version: "0.1.0",
    getBridgeHealth: () => Promise.resolve({ ok: true, version: "0.1.0" }),
    readDroppedFileChunk(request) {
      const file = files[request.fileId];
      if (!file) {
        return Promise.resolve({ ok: false, status: "error", method: "readDroppedFileChunk", message: "Dropped file is not staged." });
      }
      const offset = request.offset;
      if (file.failAt !== undefined && offset >= file.failAt) {
        return Promise.resolve({ ok: false, status: "error", method: "readDroppedFileChunk", message: "Could not read the dropped file." });
      }
      const chunk = file.bytes.subarray(offset, offset + Math.min(request.size, file.cap));
      const nextOffset = offset + chunk.length;
      return Promise.resolve({
        ok: true, fileId: request.fileId, offset, size: chunk.length, nextOffset,
        done: nextOffset >= file.bytes.length, base64: toBase64(chunk),
      });
    },
    releaseDroppedFile(request) {
      released.push(request.fileId);
      return Promise.resolve({ ok: true });
    },
  };
}

// The same bytes as the page's generator, for the expected digest.
function sha256Of({ size, seed }) {
  const out = Buffer.alloc(size);
  let x = seed >>> 0;
  for (let i = 0; i < size; i += 1) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    out[i] = x >>> 24;
  }
  return createHash("sha256").update(out).digest("hex");
}

describe("reference page import panel", () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startReferenceServer({ port: 0 });
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await page.addInitScript(installFakeBridge);
    await page.goto(`${server.url}/vst`);
    await server.waitForReport((r) => r.kind === "health", { timeoutMs: 10000 });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  const panel = () => page.getByTestId("import-files");

  function drop(detail) {
    return page.evaluate((d) => window.dispatchEvent(new CustomEvent("vn-native-file-drop", { detail: d })), detail);
  }

  test("every byte is read and hashed, whatever the chunk sizes, then the file is released", { timeout: 30000 }, async () => {
    // Sizes around SHA-256's 64-byte block and its 56-byte padding limit,
    // and chunk caps that split blocks.
    const cases = [
      { id: "a0", size: 0, seed: 1 },
      { id: "a55", size: 55, seed: 2 },
      { id: "a56", size: 56, seed: 3 },
      { id: "a64", size: 64, seed: 4 },
      { id: "odd", size: 1000003, seed: 5, cap: 99991 },
      { id: "big", size: 2 * 1048576 + 7, seed: 6 },
    ];
    const since = server.reports.length;
    for (const c of cases) {
      await page.evaluate(([id, spec]) => window.__fakeImport.add(id, spec), [c.id, c]);
    }
    await drop({
      files: cases.map((c) => ({ ok: true, fileId: c.id, name: `${c.id}.wav`, size: c.size, type: "audio/wav" })),
      rejectedFileCount: 0,
    });
    await server.waitForReport((r) => r.kind === "import-drop-done", { since, timeoutMs: 20000 });
    const reads = server.reports.slice(since).filter((r) => r.kind === "import-file-read");
    assert.deepEqual(
      reads.map((r) => [r.fileId, r.bytesRead, r.sha256]),
      cases.map((c) => [c.id, c.size, sha256Of(c)]),
    );
    assert.deepEqual(await page.evaluate(() => window.__fakeImport.released), cases.map((c) => c.id));
  });

  test("a bridge error is shown, the file still released, and the next drop imports", { timeout: 30000 }, async () => {
    const since = server.reports.length;
    await page.evaluate(() => window.__fakeImport.add("broken", { size: 3 * 1048576, seed: 7, failAt: 1048576 }));
    await drop({ files: [{ ok: true, fileId: "broken", name: "broken.wav", size: 3 * 1048576, type: "audio/wav" }], rejectedFileCount: 0 });
    const failed = await server.waitForReport((r) => r.kind === "import-file-error", { since, timeoutMs: 10000 });
    assert.deepEqual([failed.fileId, failed.bytesRead, failed.message], ["broken", 1048576, "Could not read the dropped file."]);
    await panel().getByText("failed: Could not read the dropped file.").waitFor({ timeout: 5000 });

    await drop({ files: [{ ok: true, fileId: "gone", name: "gone.wav", size: 10, type: "audio/wav" }], rejectedFileCount: 0 });
    await panel().getByText("failed: Dropped file is not staged.").waitFor({ timeout: 5000 });

    await page.evaluate(() => window.__fakeImport.add("fine", { size: 5000, seed: 8 }));
    await drop({ files: [{ ok: true, fileId: "fine", name: "fine.wav", size: 5000, type: "audio/wav" }], rejectedFileCount: 0 });
    const read = await server.waitForReport((r) => r.kind === "import-file-read" && r.fileId === "fine", { since, timeoutMs: 10000 });
    assert.equal(read.sha256, sha256Of({ size: 5000, seed: 8 }));
    const released = await page.evaluate(() => window.__fakeImport.released);
    assert.deepEqual(released.slice(-3), ["broken", "gone", "fine"]);
  });

  test("a drop that staged nothing shows its message, count and text preview", { timeout: 30000 }, async () => {
    const since = server.reports.length;
    await drop({
      files: [],
      rejectedFileCount: 1,
      message: "The DAW drop only exposed text/XML, and no readable audio file path was found.",
      textPreview: "<clip name=\"x\"/>",
    });
    const empty = await server.waitForReport((r) => r.kind === "import-drop-empty", { since, timeoutMs: 10000 });
    assert.deepEqual([empty.rejectedFileCount, empty.code, empty.textPreview], [1, "drop-text-without-path", "<clip name=\"x\"/>"]);
    await panel().getByText("no readable audio file path was found").waitFor({ timeout: 5000 });
    await panel().getByText("<clip name=\"x\"/>").waitFor({ timeout: 5000 });
  });
});

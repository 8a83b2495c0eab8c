// The page SDK in Chromium, over the mock bridge and over the real injected
// script with a stand-in for JUCE's backend (answered by the same session
// code): results and error kinds, dropped files as pull streams, exports,
// cancellation mid-transfer, time-outs, drag-out and sign-in.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser } from "./browser.mjs";
import { capabilityTable, startSdkServer, withSdkPage } from "./sdk-harness.mjs";

const limit = { timeout: 30000 };

let browser;
let server;

before(async () => {
  server = await startSdkServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const open = (bridge, options, body) => withSdkPage(browser, server.origin, bridge, options, body);

// Runs in the page: a settled promise as { value } or { error: {kind, code, method, message, name} }.
const settle = `window.__settle = (promise) => promise.then(
  (value) => ({ value }),
  (e) => ({ error: { name: e.name, kind: e.kind, code: e.code, method: e.method, message: e.message } }),
);
window.__count = (method) => window.__t.session.calls.filter(([m]) => m === method).length;
window.__bytes = (size, seed) => {
  const out = new Uint8Array(size);
  let x = seed >>> 0;
  for (let i = 0; i < size; i += 1) { x = (Math.imul(x, 1664525) + 1013904223) >>> 0; out[i] = x >>> 24; }
  return out;
};
window.__same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
window.__nextDrop = () => new Promise((resolve) => { const off = window.__t.sdk.onFileDrop((drop) => { off(); resolve(drop); }); });
window.__sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
window.__until = async (condition) => { while (!condition()) await window.__sleep(10); };`;

async function prepare(page) {
  await page.evaluate(settle);
}

for (const bridge of ["mock", "script"]) {
  describe(`the SDK over the ${bridge === "mock" ? "mock bridge" : "injected script"}`, () => {
    test("calls resolve with results and reject with a kind and a code", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk } = window.__t;
          const aborted = new AbortController();
          aborted.abort();
          return {
            native: sdk.isNativeHost(),
            supports: ["readDroppedFileChunk", "beginExternalAuthCallback", "pollLogin", "startLoginPairing", "openFilePicker", "nope"].map(sdk.supports),
            health: await window.__settle(sdk.health()),
            auth: await window.__settle(sdk.call("getAuthState")),
            unsupported: await window.__settle(sdk.call("pollLogin", { deviceCode: "x" })),
            pairing: await window.__settle(sdk.call("startLoginPairing")),
            notMember: await window.__settle(sdk.call("noSuchMethod", {})),
            rejectedUrl: await window.__settle(sdk.call("openExternalUrl", { url: "javascript:alert(1)" })),
            notStaged: await window.__settle(sdk.call("readDroppedFileChunk", { fileId: "café ☕ 夜" })),
            aborted: await window.__settle(sdk.call("getAuthState", undefined, { signal: aborted.signal })),
            isError: await sdk.call("logout", {}).then(() => sdk.call("pollLogin", { deviceCode: "x" })).catch((e) => e instanceof sdk.BridgeError && e instanceof Error),
          };
        });
        assert.equal(out.native, bridge === "script");
        assert.deepEqual(out.supports, [true, true, false, false, false, false]);
        assert.equal(out.health.value.ok, true);
        assert.equal(out.health.value.version, "0.1.0");
        assert.deepEqual(out.auth, { value: { loggedIn: false } });
        const failures = ["unsupported", "pairing", "notMember", "rejectedUrl", "notStaged", "aborted"].map((k) => [out[k].error.kind, out[k].error.code]);
        assert.deepEqual(failures, [
          ["unsupported", "method-unsupported"],
          ["unsupported", "method-unsupported"],
          ["unsupported", "method-unsupported"],
          ["failed", "external-url-rejected"],
          ["failed", "dropped-file-not-staged"],
          ["aborted", "aborted"],
        ]);
        assert.equal(out.notStaged.error.message, "Dropped file is not staged.");
        assert.equal(out.notStaged.error.method, "readDroppedFileChunk");
        assert.equal(out.notStaged.error.name, "BridgeError");
        assert.equal(out.isError, true);
      });
    });

    test("a call whose answer never comes times out", limit, async () => {
      await open(bridge, bridge === "mock" ? { latencyMs: 2000 } : {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          if (window.__t.control) {
            window.__t.control.drop.getAuthState = true;
          }
          const started = performance.now();
          const result = await window.__settle(window.__t.sdk.call("getAuthState", undefined, { timeoutMs: 150 }));
          return { result, ms: performance.now() - started };
        });
        assert.deepEqual([out.result.error.kind, out.result.error.code], ["timeout", "call-timed-out"]);
        assert.ok(out.ms < 1500, `${out.ms} ms`);
      });
    });

    test("a handler that throws or rejects rejects the call at once, as the types say, and leaves nothing unhandled", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session, control } = window.__t;
          const { failWith } = await import("/sdk/testing.js");
          const unhandled = [];
          window.addEventListener("unhandledrejection", (event) => unhandled.push(String(event.reason)));
          const handlers = [
            () => {
              throw new Error("thrown ☠");
            },
            async () => {
              throw new Error('rejected "夜"\n\u2028');
            },
            async (payload, context) => {
              await context.wait(20);
              throw new Error("after a wait");
            },
            () => Promise.reject("a bare reason"),
            failWith("native-call-rejected"),
          ];
          const getAuthState = () => window.__settle(sdk.call("getAuthState", undefined, { timeoutMs: 2000 }));
          const results = [];
          for (const handler of handlers) {
            session.handlers.getAuthState = handler;
            const r = await getAuthState();
            results.push(r.error ? [r.error.kind, r.error.code, r.error.message] : r.value);
          }
          // Held, then sent, the rejection still reaches the call; dropped, it is never unhandled.
          let heldThenSent = null;
          let dropped = null;
          if (control) {
            control.hold.getAuthState = true;
            const pending = getAuthState();
            await window.__sleep(50);
            control.release();
            heldThenSent = (await pending).error.code;
            delete control.hold.getAuthState;
            control.drop.getAuthState = true;
            dropped = (await window.__settle(sdk.call("getAuthState", undefined, { timeoutMs: 100 }))).error.code;
            delete control.drop.getAuthState;
          }
          delete session.handlers.getAuthState;
          const after = await getAuthState();
          await window.__sleep(50);
          return { results, heldThenSent, dropped, after: after.value, unhandled };
        });
        assert.deepEqual(out.results, [
          ["failed", "native-call-rejected", "thrown ☠"],
          ["failed", "native-call-rejected", 'rejected "夜"\n\u2028'],
          ["failed", "native-call-rejected", "after a wait"],
          ["failed", "native-call-rejected", "a bare reason"],
          ["failed", "native-call-rejected", "The mock bridge rejected this call."],
        ]);
        if (bridge === "script") {
          assert.deepEqual([out.heldThenSent, out.dropped], ["native-call-rejected", "call-timed-out"]);
        }
        assert.deepEqual(out.after, { loggedIn: false });
        assert.deepEqual(out.unhandled, []);
      });
    });

    test("a dropped file streams chunk by chunk, asks a few chunks ahead but never past its end, and is released at its end", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const size = 5 * 1048576 + 7;
          const bytes = window.__bytes(size, 11);
          const next = window.__nextDrop();
          window.__t.drop([new File([bytes], "take one ☕.wav"), new File(["x"], "notes.txt")]);
          const drop = await next;
          const [file] = drop.files;
          const readAll = async (reader, parts) => {
            for (;;) {
              const { done, value } = await reader.read();
              if (done) return new Uint8Array(await new Blob(parts).arrayBuffer());
              parts.push(value);
            }
          };

          // Asking for more than the plug-in answers in one chunk: the answers' size sets the stride.
          const cappedParts = [];
          const capped = await readAll(file.stream({ chunkBytes: 3 * 1048576, release: false }).getReader(), cappedParts);
          const cappedReads = window.__count("readDroppedFileChunk");

          const progress = [];
          const stream = file.stream({ onProgress: (p) => progress.push(p) });
          await window.__sleep(100);
          const readsBefore = window.__count("readDroppedFileChunk") - cappedReads;
          const reader = stream.getReader();
          const first = await reader.read();
          await window.__sleep(100);
          const readsAfterOne = window.__count("readDroppedFileChunk") - cappedReads;
          const parts = [first.value];
          const all = await readAll(reader, parts);
          await window.__sleep(50);
          return {
            drop: { count: drop.files.length, rejected: drop.rejectedFileCount, name: file.name, size: file.size, type: file.type, released: file.released },
            capped: { reads: cappedReads, chunks: cappedParts.map((p) => p.length), same: window.__same(capped, bytes) },
            readsBefore,
            readsAfterOne,
            reads: window.__count("readDroppedFileChunk") - cappedReads,
            ahead: window.__t.sdk.READ_AHEAD_CHUNKS,
            chunks: parts.map((p) => p.length),
            same: window.__same(all, bytes),
            progress: progress.at(-1),
            releases: window.__count("releaseDroppedFile"),
            staged: window.__t.session.stagedFiles.size,
          };
        });
        const M = 1048576;
        assert.deepEqual(out.drop, { count: 1, rejected: 1, name: "take one ☕.wav", size: 5 * M + 7, type: "audio/wav", released: true });
        assert.deepEqual(out.capped, { reads: 6, chunks: [M, M, M, M, M, 7], same: true }, "a capped stream read other bytes or read some twice");
        assert.equal(out.readsBefore, 0, "the stream read before it was asked to");
        assert.ok(out.ahead >= 1);
        assert.equal(out.readsAfterOne, 1 + out.ahead, "the stream should ask for the next chunks while the reader takes this one, and no further");
        assert.equal(out.reads, 6, "every chunk is asked for once, none past the end");
        assert.deepEqual(out.chunks, [M, M, M, M, M, 7]);
        assert.equal(out.same, true);
        assert.deepEqual(out.progress, { loaded: 5 * M + 7, total: 5 * M + 7 });
        assert.equal(out.releases, 1);
        assert.equal(out.staged, 0);
      });
    });

    test("arrayBuffer and blob read a whole file; an empty file is one empty read", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const bytes = window.__bytes(300001, 5);
          const next = window.__nextDrop();
          window.__t.drop([new File([bytes], "a.flac"), new File([bytes], "b.mp3"), new File([], "empty.ogg")]);
          const { files } = await next;
          const buffer = new Uint8Array(await files[0].arrayBuffer({ chunkBytes: 65536 }));
          const blob = await files[1].blob();
          const empty = await files[2].arrayBuffer();
          return {
            buffer: window.__same(buffer, bytes),
            blob: window.__same(new Uint8Array(await blob.arrayBuffer()), bytes),
            blobType: blob.type,
            empty: empty.byteLength,
            reads: window.__count("readDroppedFileChunk"),
            staged: window.__t.session.stagedFiles.size,
          };
        });
        assert.deepEqual(out, { buffer: true, blob: true, blobType: "audio/mpeg", empty: 0, reads: 5 + 1 + 1, staged: 0 });
      });
    });

    test("cancelling or aborting a stream mid-file stops reading and releases the file", limit, async () => {
      await open(bridge, bridge === "mock" ? { latencyMs: 300 } : {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { control } = window.__t;
          const bytes = window.__bytes(3 * 1048576, 3);
          const next = window.__nextDrop();
          window.__t.drop([new File([bytes], "one.wav"), new File([bytes], "two.wav")]);
          const { files } = await next;

          // Cancelled by its reader after one chunk.
          const reader = files[0].stream().getReader();
          await reader.read();
          await reader.cancel();
          await window.__sleep(400);
          const afterCancel = { reads: window.__count("readDroppedFileChunk"), releases: window.__count("releaseDroppedFile") };

          // Aborted while a chunk is on its way.
          if (control) {
            control.hold.readDroppedFileChunk = true;
          }
          const controller = new AbortController();
          const second = files[1].stream({ signal: controller.signal }).getReader();
          const pending = window.__settle(second.read());
          await window.__sleep(50);
          const started = performance.now();
          controller.abort();
          const aborted = await pending;
          const ms = performance.now() - started;
          if (control) {
            control.release();
          }
          await window.__sleep(400);
          return {
            ahead: window.__t.sdk.READ_AHEAD_CHUNKS,
            afterCancel,
            aborted: [aborted.error.kind, aborted.error.code],
            ms,
            reads: window.__count("readDroppedFileChunk"),
            releases: window.__count("releaseDroppedFile"),
            staged: window.__t.session.stagedFiles.size,
          };
        });
        // The chunks asked ahead of the reader (as many as the file has) are the more reads.
        const afterCancel = 1 + Math.min(out.ahead, 2);
        assert.deepEqual(out.afterCancel, { reads: afterCancel, releases: 1 });
        assert.deepEqual(out.aborted, ["aborted", "aborted"]);
        assert.ok(out.ms < 200, `abort took ${out.ms} ms`);
        assert.deepEqual([out.reads, out.releases, out.staged], [afterCancel + 1, 2, 0]);
      });
    });

    test("a read that fails errors the stream with the plug-in's code and releases the file", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const bytes = window.__bytes(8 * 1048576 + 1, 9);
          const next = window.__nextDrop();
          window.__t.drop([new File([bytes], "gone.wav")]);
          const { files } = await next;
          const reader = files[0].stream().getReader();
          await reader.read();
          // The file goes away between two reads, as a vanished file does
          // natively; a chunk already asked for ahead may still arrive.
          window.__t.session.stagedFiles.clear();
          let failed;
          for (let reads = 0; !failed && reads < 9; reads += 1) {
            const read = await window.__settle(reader.read());
            failed = read.error ? read : read.value.done ? { error: { kind: "ended without the failure" } } : undefined;
          }
          await window.__sleep(50);
          const result = { failed: [failed.error.kind, failed.error.code, failed.error.message], releases: window.__count("releaseDroppedFile") };
          const { control, sdk } = window.__t;
          if (control) {
            // Answers that break the protocol: a chunk from elsewhere in the file, and no object at all.
            const next = window.__nextDrop();
            window.__t.drop([new File([bytes], "odd.wav")]);
            const { files } = await next;
            control.answer.readDroppedFileChunk = (p) => ({ ok: true, fileId: p.fileId, offset: 5, size: 0, nextOffset: 5, done: false, base64: "" });
            const wrongOffset = await window.__settle(files[0].arrayBuffer());
            control.answer.getAuthState = () => 5;
            const notObject = await window.__settle(sdk.call("getAuthState"));
            result.protocol = [wrongOffset.error.kind, wrongOffset.error.code, notObject.error.kind, notObject.error.code];
            await window.__sleep(50);
            result.releasesAfter = window.__count("releaseDroppedFile");
          }
          return result;
        });
        assert.deepEqual([out.failed, out.releases], [["failed", "dropped-file-not-staged", "Dropped file is not staged."], 1]);
        if (bridge === "script") {
          assert.deepEqual(out.protocol, ["protocol", "unexpected-answer", "protocol", "unexpected-answer"]);
          assert.equal(out.releasesAfter, 2);
        }
      });
    });

    test("exportFile streams a Blob or a ReadableStream and resolves to the finished file", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const bytes = window.__bytes(300000, 21);
          const progress = [];
          const fromBlob = await sdk.exportFile(new Blob([bytes], { type: "audio/wav" }), {
            filename: "take ☕.wav",
            chunkBytes: 65536,
            onProgress: (p) => progress.push(p.loaded),
          });
          const source = new ReadableStream({
            start(controller) {
              controller.enqueue(bytes.subarray(0, 1000));
              controller.enqueue(bytes.subarray(1000, 200000));
              controller.enqueue(bytes.subarray(200000));
              controller.close();
            },
          });
          const fromStream = await sdk.exportFile(source, { filename: "take ☕.wav", mimeType: "audio/wav", chunkBytes: 65536 });
          const begins = session.calls.filter(([m]) => m === "beginCachedArtifactWrite").map(([, p]) => p);
          const stored = async (id) => new Uint8Array(await session.exportedFile(id).blob.arrayBuffer());
          const appends = window.__count("appendCachedArtifactChunk");
          const fromEmpty = await sdk.exportFile(new Blob([]), { filename: "silence.wav", mimeType: "audio/wav" });
          return {
            fromEmpty: [fromEmpty.ok, fromEmpty.size, (await stored(fromEmpty.nativeFileId)).length],
            fromBlob: [fromBlob.ok, fromBlob.fileName, fromBlob.size, /^[0-9a-f]{32}$/.test(fromBlob.nativeFileId)],
            fromStream: [fromStream.fileName, fromStream.size],
            same: window.__same(await stored(fromBlob.nativeFileId), bytes) && window.__same(await stored(fromStream.nativeFileId), bytes),
            progress,
            begins,
            appends,
            open: session.transfers.size,
          };
        });
        assert.deepEqual(out.fromBlob, [true, "take ☕.wav", 300000, true]);
        assert.deepEqual(out.fromEmpty, [true, 0, 0]);
        assert.deepEqual(out.fromStream, ["take ☕ 1.wav", 300000]);
        assert.equal(out.same, true);
        assert.deepEqual(out.progress, [65536, 131072, 196608, 262144, 300000]);
        // A stream's size is unknown, so none is declared.
        assert.deepEqual(out.begins, [
          { filename: "take ☕.wav", mimeType: "audio/wav", size: 300000 },
          { filename: "take ☕.wav", mimeType: "audio/wav" },
        ]);
        assert.equal(out.appends, 10);
        assert.equal(out.open, 0);
      });
    });

    test("aborting an export mid-transfer cancels the native transfer", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session, control } = window.__t;
          const bytes = window.__bytes(500000, 2);
          const controller = new AbortController();
          let appendsAtAbort = 0;
          const result = await window.__settle(
            sdk.exportFile(bytes, {
              filename: "abort.wav",
              chunkBytes: 65536,
              signal: controller.signal,
              onProgress: (p) => {
                if (p.chunkIndex === 1) {
                  appendsAtAbort = window.__count("appendCachedArtifactChunk");
                  controller.abort();
                }
              },
            }),
          );
          const appends = window.__count("appendCachedArtifactChunk");
          const first = {
            result: result.error && [result.error.kind, result.error.code],
            sentAfterAbort: appends - appendsAtAbort,
            onTheirWay: appendsAtAbort >= 2 && appendsAtAbort <= 2 + sdk.WRITE_AHEAD_CHUNKS,
            cancels: window.__count("cancelCachedArtifactWrite"),
            open: session.transfers.size,
          };
          if (!control) {
            return { first };
          }
          // Aborted while an append is unanswered: cancelled without waiting for it.
          control.hold.appendCachedArtifactChunk = true;
          const second = new AbortController();
          const pending = window.__settle(sdk.exportFile(bytes, { filename: "held.wav", chunkBytes: 65536, signal: second.signal }));
          await window.__sleep(50);
          second.abort();
          const held = await pending;
          const cancelsWhileHeld = window.__count("cancelCachedArtifactWrite");
          control.release();
          await window.__sleep(50);
          return { first, held: [held.error.kind, held.error.code], cancelsWhileHeld, open: session.transfers.size, files: session.nativeFiles.size };
        });
        // Aborted on chunk 1's answer, with at most a few chunks on their way behind it: no further chunk.
        assert.deepEqual(out.first, { result: ["aborted", "aborted"], sentAfterAbort: 0, onTheirWay: true, cancels: 1, open: 0 });
        if (bridge === "script") {
          assert.deepEqual([out.held, out.cancelsWhileHeld, out.open, out.files], [["aborted", "aborted"], 2, 0, 0]);
        }
      });
    });

    test("a refused export rejects with the plug-in's code and leaves no transfer open", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session, control } = window.__t;
          const bytes = window.__bytes(200000, 4);
          const wrongSize = await window.__settle(sdk.exportFile(bytes, { filename: "short.wav", size: 10 }));
          let refused = null;
          let timedOut = null;
          if (control) {
            control.answer.appendCachedArtifactChunk = (p) =>
              p.chunkIndex === 1 ? { ok: false, status: "error", method: "appendCachedArtifactChunk", message: "Could not write native drag-out chunk." } : undefined;
            refused = await window.__settle(sdk.exportFile(bytes, { filename: "refused.wav", chunkBytes: 65536 }));
            delete control.answer.appendCachedArtifactChunk;
            control.drop.finishCachedArtifactWrite = true;
            timedOut = await window.__settle(sdk.exportFile(new Uint8Array([1, 2, 3]), { filename: "late.wav", timeoutMs: 600 }));
            delete control.drop.finishCachedArtifactWrite;
          }
          // A finish that never reached the plug-in leaves its transfer open: it is cancelled.
          const { failWith } = await import("/sdk/testing.js");
          session.handlers.finishCachedArtifactWrite = failWith("native-call-rejected");
          const rejectedFinish = await window.__settle(sdk.exportFile(new Uint8Array([1, 2, 3]), { filename: "unsent.wav" }));
          delete session.handlers.finishCachedArtifactWrite;
          const notBytes = await window.__settle(sdk.exportFile("text", { filename: "x.wav" }));
          // A source stream that fails after its first chunk.
          let pulls = 0;
          const broken = new ReadableStream({
            pull(controller) {
              pulls += 1;
              if (pulls === 1) {
                controller.enqueue(bytes.subarray(0, 70000));
              } else {
                controller.error(new Error("render failed ☠"));
              }
            },
          });
          const sourceFailed = await window.__settle(sdk.exportFile(broken, { filename: "broken.wav", chunkBytes: 65536 }));
          return {
            wrongSize: [wrongSize.error.kind, wrongSize.error.code, wrongSize.error.method],
            refused: refused && [refused.error.code, refused.error.message],
            timedOut: timedOut && [timedOut.error.kind, timedOut.error.method],
            rejectedFinish: [rejectedFinish.error.code, rejectedFinish.error.method],
            notBytes: [notBytes.error.kind, notBytes.error.code],
            sourceFailed: [sourceFailed.error.kind, sourceFailed.error.code, sourceFailed.error.message],
            cancels: session.calls.filter(([m]) => m === "cancelCachedArtifactWrite").length,
            open: session.transfers.size,
          };
        });
        assert.deepEqual(out.wrongSize, ["failed", "transfer-size-mismatch", "finishCachedArtifactWrite"]);
        assert.deepEqual(out.notBytes, ["invalid", "invalid-argument"]);
        assert.deepEqual(out.sourceFailed, ["failed", "export-source-failed", "The export's source failed: render failed ☠"]);
        if (bridge === "script") {
          assert.deepEqual(out.refused, ["transfer-write-failed", "Could not write native drag-out chunk."]);
          assert.deepEqual(out.timedOut, ["timeout", "finishCachedArtifactWrite"]);
        }
        assert.deepEqual(out.rejectedFinish, ["native-call-rejected", "finishCachedArtifactWrite"]);
        // Every export that got a transfer and failed before the plug-in answered its finish cancelled it.
        assert.equal(out.cancels, bridge === "script" ? 4 : 2);
        assert.equal(out.open, 0);
      });
    });

    test("a finish answered with a failure closes its transfer, as the plug-in's does: exports go on after many", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const { failWith, delayAnswer } = await import("/sdk/testing.js");
          const handlers = [
            failWith("transfer-finalize-failed"),
            delayAnswer(5, failWith("transfer-size-mismatch")),
            // A page's own failure answer, without the mock's.
            () => ({ ok: false, status: "error", method: "finishCachedArtifactWrite", message: "Native drag-out transfer is already closed." }),
          ];
          const rows = [];
          for (const handler of handlers) {
            session.handlers.finishCachedArtifactWrite = handler;
            const codes = new Set();
            // One more than the plug-in's 16 open transfers.
            for (let i = 0; i < 17; i += 1) {
              const r = await window.__settle(sdk.exportFile(new Uint8Array([i]), { filename: `failed ${i} ✨.wav` }));
              codes.add(r.error ? r.error.code : "finished");
            }
            rows.push([[...codes], session.transfers.size]);
          }
          delete session.handlers.finishCachedArtifactWrite;
          const next = await window.__settle(sdk.exportFile(new Uint8Array([1, 2, 3]), { filename: "after.wav" }));
          return { rows, next: next.value && [next.value.fileName, next.value.size], cancels: window.__count("cancelCachedArtifactWrite") };
        });
        assert.deepEqual(out.rows, [
          [["transfer-finalize-failed"], 0],
          [["transfer-size-mismatch"], 0],
          [["transfer-closed"], 0],
        ]);
        assert.deepEqual(out.next, ["after.wav", 3]);
        // The plug-in answered each finish, so the SDK had nothing to cancel.
        assert.equal(out.cancels, 0);
      });
    });

    for (const dragOut of ["accept", "decline", "unavailable"]) {
      test(`the drag-out handle asks for the drag of the exported file (host: ${dragOut})`, limit, async () => {
        await open(bridge, { dragOut }, async (page) => {
          await prepare(page);
          await page.evaluate(async () => {
            const { sdk } = window.__t;
            window.__drag = { results: [], errors: [] };
            window.__file = null;
            sdk.attachDragOutHandle(document.getElementById("handle"), {
              nativeFileId: () => window.__file && window.__file.nativeFileId,
              onDrag: (answer) => window.__drag.results.push(answer),
              onError: (e) => window.__drag.errors.push([e.kind, e.code]),
            });
          });
          await page.hover("#handle");
          await page.mouse.down();
          await page.mouse.up();
          await page.evaluate(async () => {
            window.__file = await window.__t.sdk.exportFile(new Uint8Array([1, 2, 3]), { filename: "drag.wav" });
          });
          await page.mouse.down();
          await page.waitForFunction(() => window.__drag.results.length + window.__drag.errors.length >= 2);
          await page.mouse.up();
          const out = await page.evaluate(() => ({ drag: window.__drag, asked: window.__count("beginDragOutArtifact"), path: window.__file.path }));
          assert.equal(out.asked, 1, "a press without a file must not ask the plug-in");
          assert.deepEqual(out.drag.errors[0], ["invalid", "invalid-argument"]);
          if (dragOut === "accept") {
            assert.deepEqual(out.drag.results, [{ ok: true, status: "dragging", path: out.path }]);
          } else {
            assert.deepEqual(out.drag.errors[1], dragOut === "decline" ? ["declined", "drag-out-declined"] : ["unavailable", "drag-out-unavailable"]);
          }
        });
      });
    }

    test("signIn opens the sign-in page, polls, and resolves with the browser's return address", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          let started = null;
          const result = window.__settle(
            sdk.signIn({
              buildAuthUrl: (redirectUri, state) => `https://id.example/authorize?redirect_uri=${encodeURIComponent(redirectUri)}&state=${state}&hint=café`,
              pollMs: 20,
              onStart: (attempt) => (started = attempt),
            }),
          );
          await window.__until(() => window.__count("pollExternalAuthCallback") >= 2);
          const pollsWhilePending = window.__count("pollExternalAuthCallback");
          const status = session.visitCallback(`${session.signIn.redirectUri}&code=c0de`);
          const { value } = await result;
          const opened = session.calls.filter(([m]) => m === "openExternalUrl").map(([, p]) => p.url);
          const polls = window.__count("pollExternalAuthCallback");
          await window.__sleep(100);
          return { started, value, status, opened, pollsWhilePending, pollsGrew: window.__count("pollExternalAuthCallback") - polls };
        });
        assert.equal(out.status, 200);
        assert.match(out.value, /^http:\/\/127\.0\.0\.1:\d+\/varnel-vst\/auth\/callback\?state=[0-9a-f]{32}&request_id=[0-9a-f]{32}&code=c0de$/);
        assert.equal(out.value.split("&code=")[0], out.started.redirectUri);
        assert.deepEqual(out.opened, [out.started.authUrl]);
        assert.ok(out.started.authUrl.includes(`state=${out.started.state}`));
        assert.ok(out.pollsWhilePending >= 2, "not polling");
        assert.equal(out.pollsGrew, 0, "polling went on after the callback");
      });
    });

    test("aborting sign-in cancels the plug-in's attempt at once; an expired attempt rejects as a time-out", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const buildAuthUrl = (redirectUri) => `https://id.example/?r=${encodeURIComponent(redirectUri)}`;
          const controller = new AbortController();
          const aborted = window.__settle(sdk.signIn({ buildAuthUrl, pollMs: 20, signal: controller.signal }));
          await window.__until(() => window.__count("pollExternalAuthCallback") >= 1);
          const requestId = session.signIn.requestId;
          controller.abort();
          const cancelledAtOnce = session.calls.filter(([m]) => m === "cancelExternalAuthCallback").map(([, p]) => p);
          const abortResult = await aborted;
          await window.__sleep(50);

          const expiring = window.__settle(sdk.signIn({ buildAuthUrl, pollMs: 20 }));
          await window.__until(() => window.__count("pollExternalAuthCallback") >= 2);
          session.now = () => Date.now() + 400000;
          const expired = await expiring;
          const urlFailure = await window.__settle(sdk.signIn({ buildAuthUrl: () => "javascript:alert(1)", pollMs: 20 }));
          return {
            cancelledAtOnce,
            requestId,
            aborted: [abortResult.error.kind, abortResult.error.code],
            expired: [expired.error.kind, expired.error.code, expired.error.message],
            urlFailure: [urlFailure.error.kind, urlFailure.error.code],
            cancels: window.__count("cancelExternalAuthCallback"),
            attempt: session.signIn,
          };
        });
        assert.deepEqual(out.cancelledAtOnce, [{ requestId: out.requestId }]);
        assert.deepEqual(out.aborted, ["aborted", "aborted"]);
        assert.deepEqual(out.expired, ["timeout", "sign-in-expired", "Browser sign-in timed out."]);
        assert.deepEqual(out.urlFailure, ["failed", "external-url-rejected"]);
        // The aborted, the expired and the refused attempt were each cancelled once.
        assert.equal(out.cancels, 3);
        assert.equal(out.attempt, null);
      });
    });

    test("an abort while finish is on its way comes too late: the export resolves with its file, and nothing is left unknown", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const { delayAnswer } = await import("/sdk/testing.js");
          session.handlers.finishCachedArtifactWrite = delayAnswer(300);
          const controller = new AbortController();
          const pending = window.__settle(sdk.exportFile(window.__bytes(200000, 8), { filename: "late abort.wav", chunkBytes: 65536, signal: controller.signal }));
          await window.__until(() => window.__count("finishCachedArtifactWrite") === 1);
          controller.abort();
          const result = await pending;
          await window.__sleep(50);
          return {
            result: result.value ? [result.value.ok, result.value.fileName, result.value.size] : [result.error.kind, result.error.code],
            files: [...session.nativeFiles.keys()],
            id: result.value && result.value.nativeFileId,
            cancels: window.__count("cancelCachedArtifactWrite"),
            open: session.transfers.size,
          };
        });
        assert.deepEqual(out.result, [true, "late abort.wav", 200000]);
        assert.deepEqual(out.files, [out.id], "the plug-in holds a file the page was not given");
        assert.deepEqual([out.cancels, out.open], [0, 0]);
      });
    });

    test("aborting sign-in while the page still builds its address rejects at once, cancels the attempt and never calls onStart", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          let build;
          const built = new Promise((resolve) => (build = resolve));
          let starts = 0;
          const controller = new AbortController();
          const pending = window.__settle(sdk.signIn({ buildAuthUrl: () => built, onStart: () => (starts += 1), signal: controller.signal, pollMs: 20 }));
          await window.__until(() => session.signIn !== null);
          await window.__sleep(20);
          controller.abort();
          const result = await Promise.race([pending, window.__sleep(2000).then(() => "still pending")]);
          // The page's address arrives after all: nothing more may happen.
          build("https://id.example/authorize");
          await window.__sleep(100);
          return {
            result: result === "still pending" ? result : [result.error.kind, result.error.code],
            starts,
            opened: window.__count("openExternalUrl"),
            cancels: window.__count("cancelExternalAuthCallback"),
            attempt: session.signIn,
          };
        });
        assert.deepEqual(out.result, ["aborted", "aborted"]);
        assert.deepEqual([out.starts, out.opened, out.cancels, out.attempt], [0, 0, 1, null]);
      });
    });

    test("a page's own onProgress that throws fails the export or the read as the page's mistake, and leaves nothing open", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const bytes = window.__bytes(200000, 12);
          const exported = await window.__settle(
            sdk.exportFile(bytes, {
              filename: "progress.wav",
              chunkBytes: 65536,
              onProgress: (p) => {
                if (p.chunkIndex === 1) throw new Error("progress bar gone ☠");
              },
            }),
          );
          const next = window.__nextDrop();
          window.__t.drop([new File([bytes], "progress.wav")]);
          const { files } = await next;
          const read = await window.__settle(files[0].arrayBuffer({ chunkBytes: 65536, onProgress: () => { throw new TypeError("meter gone"); } }));
          await window.__sleep(50);
          const pick = (r) => [r.error.name, r.error.kind, r.error.code, r.error.message];
          return {
            exported: pick(exported),
            read: pick(read),
            cancels: window.__count("cancelCachedArtifactWrite"),
            open: session.transfers.size,
            files: session.nativeFiles.size,
            staged: session.stagedFiles.size,
          };
        });
        assert.deepEqual(out.exported, ["BridgeError", "invalid", "invalid-argument", "onProgress threw: progress bar gone ☠"]);
        assert.deepEqual(out.read, ["BridgeError", "invalid", "invalid-argument", "onProgress threw: meter gone"]);
        assert.deepEqual([out.cancels, out.open, out.files, out.staged], [1, 0, 0, 0]);
      });
    });

    test("a stream with release: false leaves its file staged however it ends: at its end, on a failed read, an abort or a cancel", limit, async () => {
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const { failWith } = await import("/sdk/testing.js");
          const bytes = window.__bytes(200001, 6);
          const next = window.__nextDrop();
          window.__t.drop(["end", "failed", "aborted", "cancelled"].map((name) => new File([bytes], `${name}.wav`)));
          const { files } = await next;
          const options = { chunkBytes: 65536, release: false };
          const ended = await window.__settle(files[0].arrayBuffer(options));
          session.handlers.readDroppedFileChunk = (payload, context) => (payload.offset > 0 ? failWith("dropped-file-read-failed")(payload, context) : undefined);
          const failed = await window.__settle(files[1].arrayBuffer(options));
          delete session.handlers.readDroppedFileChunk;
          const controller = new AbortController();
          const aborting = files[2].stream({ ...options, signal: controller.signal }).getReader();
          await aborting.read();
          controller.abort();
          const aborted = await window.__settle(aborting.read());
          const cancelling = files[3].stream(options).getReader();
          await cancelling.read();
          await cancelling.cancel();
          await window.__sleep(100);
          const releasesByStreams = window.__count("releaseDroppedFile");
          const stagedAfterStreams = session.stagedFiles.size;
          await files[1].release();
          return {
            ended: ended.value && ended.value.byteLength,
            failed: failed.error.code,
            aborted: aborted.error.code,
            releasesByStreams,
            stagedAfterStreams,
            stagedAfterRelease: session.stagedFiles.size,
            released: files.map((f) => f.released),
          };
        });
        assert.deepEqual([out.ended, out.failed, out.aborted], [200001, "dropped-file-read-failed", "aborted"]);
        assert.deepEqual([out.releasesByStreams, out.stagedAfterStreams, out.stagedAfterRelease], [0, 4, 3]);
        assert.deepEqual(out.released, [false, true, false, false]);
      });
    });

    test("beginDragOut times out like every call", limit, async () => {
      await open(bridge, { dragOut: "accept" }, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const { failWith } = await import("/sdk/testing.js");
          const file = await sdk.exportFile(new Uint8Array([1, 2, 3]), { filename: "drag.wav" });
          session.handlers.beginDragOutArtifact = failWith("call-timed-out");
          // A clock a thousand times fast for the long waits (the default time-out among them).
          const realSetTimeout = window.setTimeout;
          window.setTimeout = (handler, ms, ...rest) => realSetTimeout(handler, ms >= 1000 ? ms / 1000 : ms, ...rest);
          try {
            const result = await Promise.race([
              window.__settle(sdk.beginDragOut(file.nativeFileId)),
              new Promise((resolve) => realSetTimeout(() => resolve("no answer"), 5000)),
            ]);
            return result === "no answer" ? result : [result.error.kind, result.error.code, result.error.method];
          } finally {
            window.setTimeout = realSetTimeout;
          }
        });
        assert.deepEqual(out, ["timeout", "call-timed-out", "beginDragOutArtifact"]);
      });
    });

    test("each capability about a bridge method agrees with supports(), as the protocol's table says", limit, async () => {
      const table = await capabilityTable();
      await open(bridge, {}, async (page) => {
        await prepare(page);
        const out = await page.evaluate(async () => {
          const { sdk } = window.__t;
          const { capabilities } = await sdk.health();
          const supported = Object.fromEntries(sdk.getBridge() ? Object.keys(sdk.getBridge()).map((m) => [m, sdk.supports(m)]) : []);
          return { capabilities, supported };
        });
        assert.deepEqual(Object.keys(table), Object.keys(out.capabilities), "the protocol's table does not list every capability, in order");
        for (const [flag, row] of Object.entries(table)) {
          assert.equal(String(out.capabilities[flag]), row.value, `${flag} in the table`);
          if (row.method) {
            assert.equal(out.supported[row.method], out.capabilities[flag], `${flag} and supports("${row.method}")`);
          }
        }
      });
    });
  });
}

describe("the mock bridge in a page's own tests", () => {
  test("its drops keep the plug-in's limit of staged files and send the plug-in's messages, each with its code", limit, async () => {
    await open("mock", {}, async (page) => {
      await prepare(page);
      const out = await page.evaluate(async () => {
        const { mock } = window.__t;
        const summary = (drop) => [drop.files.length, drop.rejectedFileCount, drop.code ?? null];
        const drops = [];
        for (const files of [
          Array.from({ length: 1030 }, (_, i) => new File(["x"], `take ${i}.wav`)),
          [new File(["x"], "one more.wav")],
          [],
        ]) {
          const next = window.__nextDrop();
          mock.dropFiles(files);
          drops.push(summary(await next));
        }
        return drops;
      });
      assert.deepEqual(out, [
        [1024, 6, null],
        [0, 1, "drop-not-audio"],
        [0, 0, "drop-without-files"],
      ]);
    });
  });

  test("handlers make any call fail with each code an answer can give, answer late, or never", limit, async () => {
    await open(null, {}, async (page) => {
      await prepare(page);
      const out = await page.evaluate(async () => {
        const { sdk } = window.__t;
        const { installMockBridge, failWith, delayAnswer } = await import("/sdk/mock.js");
        const { messageCodes } = await import("/sdk/codes.js");
        const mock = installMockBridge({ handlers: { getAuthState: failWith("native-call-failed") } });
        window.__t.session = mock.session;
        const atInstall = await window.__settle(sdk.call("getAuthState"));
        delete mock.handlers.getAuthState;

        const calls = [
          ["dropped-file", "readDroppedFileChunk", { fileId: "x" }],
          ["drag-out-directory", "beginCachedArtifactWrite", {}],
          ["transfer", "appendCachedArtifactChunk", { transferId: "x", base64: "" }],
          ["drag-out", "beginDragOutArtifact", { nativeFileId: "x" }],
          ["external-url", "openExternalUrl", { url: "https://example.com/" }],
          ["sign-in", "pollExternalAuthCallback", { requestId: "x" }],
          ["instance-state", "setInstanceState", { state: 1 }],
          ["", "getAuthState", undefined],
        ];
        const kinds = Object.fromEntries(messageCodes.map((row) => [row.code, row.kind]));
        Object.assign(kinds, { "native-failure": "failed", "unexpected-answer": "protocol", "call-timed-out": "timeout", "native-call-rejected": "failed" });
        const results = [];
        for (const [code, kind] of Object.entries(kinds)) {
          const [, method, payload] = calls.find(([prefix]) => code.startsWith(prefix));
          mock.handlers[method] = failWith(code);
          const r = await window.__settle(sdk.call(method, payload, { timeoutMs: 200 }));
          delete mock.handlers[method];
          results.push([code, r.error && r.error.code, kind, r.error && r.error.kind]);
        }
        const pageSide = ["aborted", "invalid-argument", "export-source-failed", "native-bridge-missing", "no-such-code"].map((code) => {
          try {
            failWith(code);
            return "made";
          } catch (error) {
            return error.name;
          }
        });

        // A late answer comes after a prompt one, and is still the mock's own.
        mock.handlers.getAuthState = delayAnswer(300);
        const order = [];
        const late = sdk.call("getAuthState").then((answer) => order.push(["getAuthState", answer]));
        const prompt = sdk.call("logout").then((answer) => order.push(["logout", answer]));
        await Promise.all([late, prompt]);
        const tooLate = await window.__settle(sdk.call("getAuthState", undefined, { timeoutMs: 50 }));
        mock.uninstall();
        return { atInstall: atInstall.error.code, results, pageSide, order, tooLate: tooLate.error.code };
      });
      assert.equal(out.atInstall, "native-call-failed");
      assert.ok(out.results.length >= 35);
      for (const [code, gotCode, kind, gotKind] of out.results) {
        assert.deepEqual([gotCode, gotKind], [code, kind], code);
      }
      assert.deepEqual(out.pageSide, ["TypeError", "TypeError", "TypeError", "TypeError", "TypeError"]);
      assert.deepEqual(out.order, [["logout", { ok: true }], ["getAuthState", { loggedIn: false }]]);
      assert.equal(out.tooLate, "call-timed-out");
    });
  });

  test("uninstall() stops what the mock still had to do: no drop, sign-in or answer comes later", limit, async () => {
    await open(null, {}, async (page) => {
      await prepare(page);
      const out = await page.evaluate(async () => {
        const { sdk } = window.__t;
        const { installMockBridge, delayAnswer } = await import("/sdk/mock.js");
        const settled = [];
        const note = (name, promise) => promise.then(() => settled.push(name), () => settled.push(name));
        const drops = [];
        const diagnostics = [];
        const offDrop = sdk.onFileDrop((drop) => drops.push(drop.files.length));
        const offDiagnostic = sdk.onDiagnostic((detail) => diagnostics.push(detail.type));
        const first = installMockBridge({ signIn: "auto", signInDelayMs: 100, latencyMs: 100 });
        window.__t.session = first.session;
        const controller = new AbortController();
        const signingIn = window.__settle(sdk.signIn({ buildAuthUrl: (uri) => `https://id.example/?r=${encodeURIComponent(uri)}`, pollMs: 1000, signal: controller.signal }));
        await window.__until(() => first.openedUrls.length === 1);
        first.dropFiles([new File(["x"], "late.wav")]);
        note("with latency", sdk.call("getAuthState"));
        first.uninstall();

        // Answers that only start waiting after uninstall(), called in the same turn as it.
        const ownTimer = () => new Promise((resolve) => setTimeout(resolve, 50));
        const late = installMockBridge({
          signIn: "auto",
          signInDelayMs: 10,
          handlers: {
            getAuthState: delayAnswer(50),
            logout: async () => {
              await ownTimer();
              return { ok: true };
            },
            logEvent: async () => {
              await ownTimer();
              throw new Error("late ☠");
            },
            // Opens the sign-in page only after uninstall(): the browser must not come back.
            openExternalUrl: async (payload, context) => {
              await ownTimer();
              return context.next();
            },
          },
        });
        await sdk.call("beginExternalAuthCallback");
        const kept = late.bridge;
        note("delayAnswer", sdk.call("getAuthState", undefined, { timeoutMs: 0 }));
        note("own timer", sdk.call("logout", undefined, { timeoutMs: 0 }));
        note("own timer, then a throw", sdk.call("logEvent", { type: "x" }, { timeoutMs: 0 }));
        note("opens the sign-in page", sdk.call("openExternalUrl", { url: "https://id.example/" }, { timeoutMs: 0 }));
        late.uninstall();
        note("on a kept bridge object", kept.getAuthState());
        const completed = late.completeSignIn();
        late.diagnostic("late-diagnostic");

        // The next test's mock must meet none of it.
        const second = installMockBridge();
        await window.__sleep(400);
        offDrop();
        offDiagnostic();
        controller.abort();
        await signingIn;
        second.uninstall();
        return {
          drops,
          diagnostics,
          settled,
          completed,
          signIn: [first.session.signIn.status, late.session.signIn.status],
          opened: late.openedUrls.length,
          timers: first.session.timers.size + late.session.timers.size,
        };
      });
      // The late handler did open the page; nothing it started came back.
      assert.deepEqual(out, { drops: [], diagnostics: [], settled: [], completed: 0, signIn: ["pending", "pending"], opened: 1, timers: 0 });
    });
  });
});

describe("a drop's message and its code", () => {
  test("each message the plug-in sends has its code, any other is drop-failed, and a drop without a message has none", limit, async () => {
    await open("script", {}, async (page) => {
      await prepare(page);
      const out = await page.evaluate(async () => {
        const { control } = window.__t;
        const { dropMessageCodes } = await import("/sdk/index.js");
        const messages = [...dropMessageCodes.map((row) => row.message), "The file “take.wav” couldn’t be saved because the volume is read only.", undefined];
        const codes = [];
        for (const message of messages) {
          const next = window.__nextDrop();
          control.fire("vnNativeFileDrop", message === undefined ? { files: [], rejectedFileCount: 2 } : { files: [], rejectedFileCount: 1, message });
          const drop = await next;
          codes.push([drop.message ?? null, drop.code ?? null]);
        }
        return codes;
      });
      assert.deepEqual(out.map(([, code]) => code), ["drop-not-audio", "drop-without-files", "drop-text-without-path", "drop-unreadable", "drop-failed", null]);
      assert.equal(out[1][0], "The DAW did not expose a readable audio file to the plugin.");
    });
  });
});

describe("the SDK without a working bridge", () => {
  test("no bridge object, or the script without JUCE's backend, is unavailable", limit, async () => {
    const none = await open(null, {}, async (page) => {
      await prepare(page);
      return page.evaluate(async () => ({
        native: window.__t.sdk.isNativeHost(),
        supports: window.__t.sdk.supports("getBridgeHealth"),
        health: await window.__settle(window.__t.sdk.health()),
      }));
    });
    assert.deepEqual([none.native, none.supports, none.health.error.kind, none.health.error.code], [false, false, "unavailable", "native-bridge-missing"]);

    const { buildBridgeScript } = await import("./browser.mjs");
    const script = await buildBridgeScript();
    const bare = await open(null, {}, async (page) => {
      await prepare(page);
      return page.evaluate(async (text) => {
        (0, eval)(text);
        return {
          supports: window.__t.sdk.supports("getBridgeHealth"),
          health: await window.__settle(window.__t.sdk.health()),
        };
      }, script);
    });
    assert.equal(bare.supports, false);
    assert.deepEqual([bare.health.error.kind, bare.health.error.code, bare.health.error.message], ["unavailable", "native-integration-unavailable", "JUCE native integration is unavailable."]);
  });

  test("a native call the backend rejects is a failure with its message; a mock never replaces a real bridge", limit, async () => {
    await open("script", {}, async (page) => {
      await prepare(page);
      const out = await page.evaluate(async () => {
        window.__JUCE__.backend.emitEvent = () => {
          throw new Error("pipe closed ☠");
        };
        const { installMockBridge } = await import("/sdk/mock.js");
        return {
          failure: await window.__settle(window.__t.sdk.health()),
          mock: installMockBridge(),
        };
      });
      assert.deepEqual([out.failure.error.kind, out.failure.error.code, out.failure.error.message], ["failed", "native-call-rejected", "pipe closed ☠"]);
      assert.equal(out.mock, null);
    });
  });

  test("native diagnostics reach onDiagnostic until it unsubscribes", limit, async () => {
    await open("script", {}, async (page) => {
      await prepare(page);
      const seen = await page.evaluate(() => {
        const seen = [];
        const off = window.__t.sdk.onDiagnostic((detail) => seen.push(detail));
        window.__t.control.fire("vnNativeDiagnostic", { type: "native-drop-catcher-shown" });
        off();
        window.__t.control.fire("vnNativeDiagnostic", { type: "native-drop-catcher-hidden" });
        return seen;
      });
      assert.deepEqual(seen, [{ type: "native-drop-catcher-shown" }]);
    });
  });
});

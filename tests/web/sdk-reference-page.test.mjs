// The reference page in an ordinary browser on the SDK's mock bridge
// (?mock=1): the same import, export and sign-in panels that run inside the
// plug-in work unchanged, with a desktop drop standing in for the DAW's.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { launchBrowser } from "./browser.mjs";

describe("reference page on the mock bridge", () => {
  let server;
  let browser;

  before(async () => {
    server = await startReferenceServer({ port: 0 });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test("a desktop drop imports, an export finishes and sign-in completes", { timeout: 60000 }, async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      const since = server.reports.length;
      const waitFor = (predicate) => server.waitForReport(predicate, { since, timeoutMs: 15000 });
      await page.goto(`${server.url}/studio?mock=1&autoExport=take.wav&autoSignIn=1&signInPollMs=50`);

      const health = await waitFor((r) => r.kind === "health");
      assert.equal(health.result.ok, true);
      const exported = await waitFor((r) => r.kind === "export-finished");
      assert.deepEqual([exported.fileName, exported.path], ["take.wav", "/mock/Varnel/VST Drag Out/take.wav"]);
      const signedIn = await waitFor((r) => r.kind === "sign-in-callback");
      assert.match(signedIn.callbackUrl, /^http:\/\/127\.0\.0\.1:\d+\/varnel-vst\/auth\/callback\?state=[0-9a-f]{32}&request_id=[0-9a-f]{32}&code=[0-9a-f]{32}&state=[0-9a-f]{32}$/);

      const bytes = Buffer.alloc(1048576 + 4321);
      for (let i = 0; i < bytes.length; i += 1) {
        bytes[i] = (i * 7919) & 255;
      }
      await page.evaluate((data) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([Uint8Array.from(data)], "desk top ☕.wav", { type: "audio/wav" }));
        transfer.items.add(new File(["text"], "notes.txt"));
        window.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, [...bytes]);
      const read = await waitFor((r) => r.kind === "import-file-read");
      assert.deepEqual([read.name, read.size, read.bytesRead, read.chunks], ["desk top ☕.wav", bytes.length, bytes.length, 2]);
      assert.equal(read.sha256, createHash("sha256").update(bytes).digest("hex"));
      const release = await waitFor((r) => r.kind === "import-release");
      assert.deepEqual(release.result, { ok: true });
      const drop = await waitFor((r) => r.kind === "native-file-drop");
      assert.equal(drop.detail.rejectedFileCount, 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

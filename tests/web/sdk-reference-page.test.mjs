// The reference page in an ordinary browser on the SDK's mock bridge
// (?mock=1): the same import, export, sign-in and project panels that run
// inside the plug-in work unchanged, with a desktop drop standing in for the
// DAW's and the test as the host.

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

  test("the Project panel follows the host, and its field is kept with the project: across a reload and through a host's restore", { timeout: 60000 }, async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      const fields = ["trackName", "tempo", "timeSignature", "transport", "position"];
      const shown = () => page.evaluate((names) => Object.fromEntries(names.map((n) => [n, document.querySelector(`[data-project="${n}"]`).textContent])), fields);
      const note = ".panel[data-panel=project] .project-note";
      const kept = () => page.evaluate(() => window.__varnelMock.session.instanceState);
      const until = (predicate, arg) => page.waitForFunction(predicate, arg, { timeout: 10000 });
      await page.goto(`${server.url}/vst?mock=1`);
      await page.waitForSelector(`${note}:not([disabled])`);

      // A host that has said nothing.
      assert.deepEqual(Object.values(await shown()), ["–", "–", "–", "–", "–"]);
      assert.equal(await page.inputValue(note), "");

      const trackName = 'Voix été 音 🎤 "lead" <img src=x onerror=alert(1)> \u2028 \u001b[31m';
      await page.evaluate((name) => window.__varnelMock.session.setHostContext({
        sampleRate: 48000,
        tempo: 123.5,
        timeSignature: { numerator: 7, denominator: 8 },
        playing: true,
        recording: true,
        looping: true,
        loop: { startPpq: 4, endPpq: 12 },
        position: { seconds: 1.5, samples: 72000, ppq: 3.25, barStartPpq: 0 },
        track: { name, colour: "#3A7BD5", index: 2 },
      }), trackName);
      await until(() => document.querySelector('[data-project="tempo"]').textContent !== "–");
      assert.deepEqual(await shown(), {
        trackName,
        tempo: "123.5 BPM",
        timeSignature: "7/8",
        transport: "playing, recording, loop 4–12",
        position: "1.500 s · 3.250 ppq",
      });
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".project-swatch")).backgroundColor), "rgb(58, 123, 213)");
      assert.equal(await page.evaluate(() => document.querySelectorAll(".panel[data-panel=project] img").length), 0);
      await page.evaluate(() => window.__varnelMock.session.setHostContext({ playing: false, recording: false, looping: false }));
      await until(() => document.querySelector('[data-project="transport"]').textContent === "stopped");

      // Typed, kept, and there again when the page loads anew (the editor reopened).
      const text = 'Prise été 音 🎧 "quoted" \\ </script> ☕';
      await page.fill(note, text);
      await until((t) => window.__varnelMock.session.instanceState.state?.note === t, text);
      const { instanceId } = await kept();
      assert.match(instanceId, /^[0-9a-f]{32}$/);
      await page.reload();
      await page.waitForSelector(`${note}:not([disabled])`);
      assert.equal(await page.inputValue(note), text);
      assert.equal(await page.textContent('[data-project="instanceId"]'), instanceId);

      // The host restores another state (an undo): the field shows it.
      await page.evaluate(() => window.__varnelMock.session.restoreInstanceState({ state: { note: "restored 夜" } }));
      await until(() => document.querySelector(".panel[data-panel=project] .project-note").value === "restored 夜");
      assert.deepEqual(await kept(), { instanceId, state: { note: "restored 夜" } });

      // An empty field forgets what was kept.
      await page.fill(note, "");
      await until(() => window.__varnelMock.session.instanceState.state === null);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

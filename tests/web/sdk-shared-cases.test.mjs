// The shared table of bridge cases against the page SDK's mock session in
// Chromium. The native session runs the same table (SharedBridgeCasesTests),
// so the mock answers exactly what the plug-in answers.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, describe, test } from "node:test";

import { launchBrowser } from "./browser.mjs";
import { casesPath, startSdkServer, withSdkPage } from "./sdk-harness.mjs";

const table = JSON.parse(await readFile(casesPath, "utf8"));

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

// Runs one case in the page; answers each step's normalised answer.
function runCase(testCase) {
  return withSdkPage(browser, server.origin, null, {}, (page) =>
    page.evaluate(async (c) => {
      const { MockSession, normaliseAnswer } = await import("/sdk/testing.js");
      const dragOutDirectory = "/tmp/varnel shared cases/drag out";
      const session = new MockSession({ hostKind: "vst3", dragOut: c.dragOut ?? "unavailable", dragOutDirectory });
      const saved = {};
      let listenerOrigin = "";
      const substitute = (value) => {
        if (typeof value === "string") {
          return value.replace(/\$\{(\w+)\}/g, (whole, name) => (name in saved ? saved[name] : whole));
        }
        // {"$repeat": text, "times": n, "then": tail}: a long text the table cannot spell out.
        if (value !== null && typeof value === "object" && "$repeat" in value) {
          return value.$repeat.repeat(value.times) + (value.then ?? "");
        }
        if (Array.isArray(value)) {
          return value.map(substitute);
        }
        if (value !== null && typeof value === "object") {
          return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, substitute(v)]));
        }
        return value;
      };
      const results = [];
      for (const step of c.steps) {
        // A step with "times" is made that many times; only answers unlike the expected one are kept.
        for (let time = 1; time < (step.times ?? 1); time += 1) {
          const answer = await makeStep(step);
          if (JSON.stringify(answer) !== JSON.stringify(step.expect)) {
            return { results, failed: { step: results.length, time, answer } };
          }
        }
        results.push(await makeStep(step));
      }
      return { results };

      async function makeStep(step) {
        if (step.visit !== undefined) {
          let url = substitute(step.visit);
          if (url.startsWith("/")) {
            url = listenerOrigin + url;
          }
          return session.visitCallback(url);
        }
        let answer;
        if (step.stage) {
          const bytes = Uint8Array.from(atob(step.stage.base64), (ch) => ch.charCodeAt(0));
          answer = session.stageFile(new File([bytes], step.stage.name, { lastModified: Date.now() }));
        } else {
          // What crosses the bridge is JSON, both ways.
          const payload = step.payload === undefined ? undefined : JSON.parse(JSON.stringify(substitute(step.payload)));
          answer = JSON.parse(JSON.stringify(await session.handleBridgeCall(step.call, payload)));
          if (step.call === "beginExternalAuthCallback") {
            listenerOrigin = String(answer.redirectUri).split("/varnel-vst/")[0];
          }
        }
        for (const [name, field] of Object.entries(step.save || {})) {
          saved[name] = String(answer[field]);
        }
        return normaliseAnswer(answer, { dragOutDirectory });
      }
    }, testCase),
  );
}

describe("shared bridge cases against the mock session", () => {
  for (const testCase of table.cases) {
    test(testCase.name, { timeout: 20000 }, async () => {
      const { results, failed } = await runCase(testCase);
      if (failed) {
        const step = testCase.steps[failed.step];
        assert.deepEqual(failed.answer, step.expect, `step ${failed.step + 1} (${step.call ?? "stage"}), time ${failed.time}`);
      }
      testCase.steps.forEach((step, i) => {
        const where = `step ${i + 1} (${step.call ?? (step.stage ? "stage " + step.stage.name : "visit")})`;
        // Key order is part of the answer: compare the JSON text as well.
        assert.deepEqual(results[i], step.expect, where);
        assert.equal(JSON.stringify(results[i]), JSON.stringify(step.expect), where);
      });
    });
  }
});

// Behaviour of the injected bridge script in a real Chromium page, against a
// recording stand-in for JUCE's backend (see browser.mjs).

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  buildBridgeScript,
  launchBrowser,
  placeholderValues,
  readBridgeScript,
  startPageServer,
  withPage,
} from "./browser.mjs";

// A hung page (a call that never completes) fails its test instead of
// stalling the run.
const limit = { timeout: 10000 };

let browser;
let server;

before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const open = (pathname, options, body) => withPage(browser, server.origin, pathname, options, body);

const diagnostics = (page, type) => page.evaluate((t) => window.__fake.diagnostics(t), type);

const waitForDiagnostics = (page, type, count) =>
  page.waitForFunction(([t, n]) => window.__fake.diagnostics(t).length >= n, [type, count], {
    timeout: 5000,
  });

const isoTimestamp = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

const unsupported = { status: "unsupported", message: "JUCE native integration is unavailable." };

const bridgeMembers = [
  "version",
  "bridgeVersion",
  "pluginVersion",
  "releaseTag",
  "hostKind",
  "platform",
  "startLoginPairing",
  "pollLogin",
  "beginExternalAuthCallback",
  "pollExternalAuthCallback",
  "cancelExternalAuthCallback",
  "logout",
  "getAuthState",
  "openFilePicker",
  "uploadLocalFile",
  "importFromUrl",
  "getStudioSnapshot",
  "queueUpscale",
  "queueStemSplit",
  "queueMaster",
  "runWorkflow",
  "refreshDownloadUrls",
  "downloadArtifactToCache",
  "beginCachedArtifactWrite",
  "appendCachedArtifactChunk",
  "finishCachedArtifactWrite",
  "cancelCachedArtifactWrite",
  "beginDragOutArtifact",
  "readDroppedFileChunk",
  "releaseDroppedFile",
  "openExternalUrl",
  "revealArtifact",
  "exportArtifactToFolder",
  "getMixSessionState",
  "setMixSessionState",
  "logEvent",
  "getBridgeHealth",
  "getInstanceState",
  "setInstanceState",
  "getHostContext",
  "beginTrackCapture",
  "stopTrackCapture",
  "cancelTrackCapture",
];

describe("script text", () => {
  test("each placeholder stands exactly once inside a double-quoted literal", limit, async () => {
    const text = await readBridgeScript();
    for (const placeholder of Object.keys(placeholderValues)) {
      assert.equal(text.split(placeholder).length - 1, 1, placeholder);
      assert.ok(text.includes(`"${placeholder}"`), `${placeholder} is not a quoted literal`);
    }
  });
});

describe("installation", () => {
  test("a second injection adds no second bridge, listener, history wrapper or report", limit, async () => {
    await open("/vst", { injections: 2 }, async (page) => {
      await waitForDiagnostics(page, "native-import-drop-route", 1);
      const state = await page.evaluate(() => ({
        members: Object.keys(window.__VN_NATIVE__),
        data: {
          version: window.__VN_NATIVE__.version,
          bridgeVersion: window.__VN_NATIVE__.bridgeVersion,
          pluginVersion: window.__VN_NATIVE__.pluginVersion,
          releaseTag: window.__VN_NATIVE__.releaseTag,
          hostKind: window.__VN_NATIVE__.hostKind,
          platform: window.__VN_NATIVE__.platform,
        },
        listenerCounts: Object.fromEntries(
          Object.entries(window.__fake.listeners).map(([name, list]) => [name, list.length])
        ),
        installed: window.__fake.diagnostics("native-bridge-installed"),
        installedKeys: window.__fake.diagnostics("native-bridge-installed").map((d) => Object.keys(d)),
        href: location.href,
      }));
      assert.deepEqual(state.members, bridgeMembers);
      assert.deepEqual(state.data, {
        version: "0.1.0",
        bridgeVersion: "0.1.0",
        pluginVersion: "1.2.0",
        releaseTag: "vst-v1.2.0",
        hostKind: "vst3",
        platform: "macos",
      });
      assert.deepEqual(state.listenerCounts, {
        vnNativeFileDrop: 1,
        vnNativeDiagnostic: 1,
        vnInstanceStateRestored: 1,
        vnHostContext: 1,
        vnTrackCapture: 1,
        __juce__complete: 1,
      });
      assert.equal(state.installed.length, 1);
      assert.deepEqual(state.installedKeys[0], [
        "message",
        "version",
        "pluginVersion",
        "releaseTag",
        "hostKind",
        "platform",
        "type",
        "href",
        "timestamp",
      ]);
      const { timestamp, ...installed } = state.installed[0];
      assert.match(timestamp, isoTimestamp);
      assert.deepEqual(installed, {
        message: "Native bridge installed",
        version: "0.1.0",
        pluginVersion: "1.2.0",
        releaseTag: "vst-v1.2.0",
        hostKind: "vst3",
        platform: "macos",
        type: "native-bridge-installed",
        href: state.href,
      });

      // One initial route report and one per history change: a doubly wrapped
      // pushState or doubled listeners would report twice.
      assert.equal((await diagnostics(page, "native-import-drop-route")).length, 1);
      await page.evaluate(() => history.pushState(null, "", "/studio"));
      await waitForDiagnostics(page, "native-import-drop-route", 2);
      await page.evaluate(() => window.dispatchEvent(new PopStateEvent("popstate")));
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
      assert.equal((await diagnostics(page, "native-import-drop-route")).length, 3);

      const result = await page.evaluate(() => {
        const seen = [];
        window.addEventListener("vn-native-file-drop", () => seen.push("drop"));
        window.__fake.fire("vnNativeFileDrop", { files: [] });
        window.dispatchEvent(new Event("dragend"));
        return { seen, ended: window.__fake.diagnostics("host-file-drag-ended").length };
      });
      assert.deepEqual(result, { seen: ["drop"], ended: 1 });
    });
  });

  for (const backend of ["missing", "empty"]) {
    test(`with the JUCE backend ${backend}, every method answers the unsupported object`, limit, async () => {
      await open("/vst", { backend }, async (page) => {
        const results = await page.evaluate(async () => {
          const bridge = window.__VN_NATIVE__;
          const answers = {};
          for (const [name, member] of Object.entries(bridge)) {
            if (typeof member === "function") {
              answers[name] = await member({ artifactId: "a" }, "x");
            }
          }
          // Each answer is a fresh object, so a page that edits one cannot
          // change the next.
          const first = await bridge.getBridgeHealth();
          first.status = "changed";
          answers.again = await bridge.getBridgeHealth();
          window.dispatchEvent(new Event("dragend"));
          return { answers, hostKind: bridge.hostKind };
        });
        assert.equal(results.hostKind, "vst3");
        const methods = bridgeMembers.slice(6);
        assert.deepEqual(Object.keys(results.answers), [...methods, "again"]);
        for (const [name, answer] of Object.entries(results.answers)) {
          assert.deepEqual(answer, unsupported, name);
        }
      });
    });
  }
});

describe("bridge calls", () => {
  // [member, arguments, method expected, payload expected]
  const payloadCases = [
    ["startLoginPairing", [], "startLoginPairing", {}],
    ["startLoginPairing", ["ignored"], "startLoginPairing", {}],
    ["pollLogin", ["DEV-1"], "pollLogin", { deviceCode: "DEV-1" }],
    ["beginExternalAuthCallback", [], "beginExternalAuthCallback", {}],
    ["pollExternalAuthCallback", [{ requestId: "r1" }], "pollExternalAuthCallback", { requestId: "r1" }],
    ["cancelExternalAuthCallback", [{ requestId: "r2" }], "cancelExternalAuthCallback", { requestId: "r2" }],
    ["logout", [], "logout", {}],
    ["getAuthState", [], "getAuthState", {}],
    ["openFilePicker", [], "openFilePicker", {}],
    ["uploadLocalFile", ["f1"], "uploadLocalFile", { fileId: "f1" }],
    ["importFromUrl", ["https://example.invalid/a.wav"], "importFromUrl", { url: "https://example.invalid/a.wav" }],
    ["getStudioSnapshot", ["au1"], "getStudioSnapshot", { audioId: "au1" }],
    ["queueUpscale", [{ audioId: "u" }], "queueUpscale", { audioId: "u" }],
    ["queueStemSplit", [{ audioId: "s" }], "queueStemSplit", { audioId: "s" }],
    ["queueMaster", [{ audioId: "m" }], "queueMaster", { audioId: "m" }],
    ["runWorkflow", [{ steps: [1, 2] }], "runWorkflow", { steps: [1, 2] }],
    ["refreshDownloadUrls", ["au2"], "refreshDownloadUrls", { audioId: "au2" }],
    ["downloadArtifactToCache", ["ar1"], "downloadArtifactToCache", { artifactId: "ar1" }],
    ["beginCachedArtifactWrite", [{ filename: "a.wav", size: 4 }], "beginCachedArtifactWrite", { filename: "a.wav", size: 4 }],
    ["appendCachedArtifactChunk", [{ transferId: "t", chunkIndex: 0 }], "appendCachedArtifactChunk", { transferId: "t", chunkIndex: 0 }],
    ["finishCachedArtifactWrite", [{ transferId: "t" }], "finishCachedArtifactWrite", { transferId: "t" }],
    ["cancelCachedArtifactWrite", [{ transferId: "t" }], "cancelCachedArtifactWrite", { transferId: "t" }],
    ["beginDragOutArtifact", ["ar2"], "beginDragOutArtifact", { artifactId: "ar2" }],
    ["beginDragOutArtifact", [{ nativeFileId: "n1", artifactId: "ar3" }], "beginDragOutArtifact", { nativeFileId: "n1", artifactId: "ar3" }],
    ["beginDragOutArtifact", [null], "beginDragOutArtifact", {}],
    ["beginDragOutArtifact", [undefined], "beginDragOutArtifact", { artifactId: undefined }],
    ["beginDragOutArtifact", [7], "beginDragOutArtifact", { artifactId: 7 }],
    ["beginDragOutArtifact", [""], "beginDragOutArtifact", { artifactId: "" }],
    ["readDroppedFileChunk", [{ fileId: "f", offset: 0, size: 9 }], "readDroppedFileChunk", { fileId: "f", offset: 0, size: 9 }],
    ["releaseDroppedFile", [{ fileId: "f" }], "releaseDroppedFile", { fileId: "f" }],
    ["openExternalUrl", [{ url: "https://example.invalid/" }], "openExternalUrl", { url: "https://example.invalid/" }],
    ["revealArtifact", ["ar4"], "revealArtifact", { artifactId: "ar4" }],
    ["exportArtifactToFolder", ["ar5"], "exportArtifactToFolder", { artifactId: "ar5" }],
    ["getMixSessionState", ["au3"], "getMixSessionState", { audioId: "au3" }],
    ["setMixSessionState", ["au4", { gain: 1 }], "setMixSessionState", { audioId: "au4", state: { gain: 1 } }],
    ["logEvent", [{ name: "opened" }], "logEvent", { name: "opened" }],
    ["getBridgeHealth", [], "getBridgeHealth", {}],
    ["getInstanceState", ["ignored"], "getInstanceState", {}],
    ["setInstanceState", [{ state: { job: "j-1", title: "été 音 🎧" } }], "setInstanceState", { state: { job: "j-1", title: "été 音 🎧" } }],
    ["setInstanceState", [{ state: null }], "setInstanceState", { state: null }],
    // No state at all: the plug-in answers that a state is needed.
    ["setInstanceState", [], "setInstanceState", {}],
    ["getHostContext", [], "getHostContext", {}],
    ["beginTrackCapture", [{ start: "on-play", stop: "on-stop", maxSeconds: 30 }], "beginTrackCapture", { start: "on-play", stop: "on-stop", maxSeconds: 30 }],
    ["beginTrackCapture", [], "beginTrackCapture", {}],
    ["stopTrackCapture", ["c1"], "stopTrackCapture", { captureId: "c1" }],
    ["cancelTrackCapture", ["c2"], "cancelTrackCapture", { captureId: "c2" }],
    // Falsy payloads reach the plug-in as an empty object.
    ...[[], [undefined], [null], [""], [0], [false]].map((args) => ["logEvent", args, "logEvent", {}]),
  ];

  test("each member invokes vnBridgeCall with its method and payload", limit, async () => {
    await open("/vst", {}, async (page) => {
      const sent = await page.evaluate((cases) => {
        return cases.map(([member, args]) => {
          window.__VN_NATIVE__[member](...args);
          const invoke = window.__fake.invokes().at(-1);
          const argument = args[0];
          return {
            name: invoke.name,
            params: invoke.params,
            payloadKeys: Object.keys(invoke.params[1]),
            // Object arguments are passed on as they are, not copied.
            sameObject: argument !== null && typeof argument === "object" ? invoke.params[1] === argument : null,
          };
        });
      }, payloadCases);
      payloadCases.forEach(([member, args, method, payload], index) => {
        const label = `${member}(${args.map((a) => JSON.stringify(a)).join(", ")})`;
        const actual = sent[index];
        assert.equal(actual.name, "vnBridgeCall", label);
        assert.deepStrictEqual(actual.params, [method, payload], label);
        assert.deepEqual(actual.payloadKeys, Object.keys(payload), label);
        if (actual.sameObject !== null) {
          assert.equal(actual.sameObject, true, `${label} was copied`);
        }
      });
    });
  });

  test("completions are matched by promise id, in any order; unknown ids are ignored", limit, async () => {
    await open("/vst", {}, async (page) => {
      const outcome = await page.evaluate(async () => {
        const bridge = window.__VN_NATIVE__;
        const settled = [];
        const calls = [bridge.getAuthState(), bridge.logout(), bridge.getBridgeHealth()];
        calls.forEach((promise, index) => promise.then((value) => settled.push([index, value])));
        const ids = window.__fake.invokes().map((invoke) => invoke.resultId);
        const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

        window.__fake.complete(99, "stray");
        window.__fake.complete(undefined, "stray");
        window.__fake.fire("__juce__complete", undefined);
        await tick();
        const afterStrays = settled.length;

        window.__fake.complete(ids[2], { ok: true, which: "health" });
        window.__fake.complete(ids[0], { loggedIn: false });
        // A repeated completion finds nothing pending.
        window.__fake.complete(ids[2], { ok: false, which: "again" });
        window.__fake.complete(ids[1], { ok: true, which: "logout" });
        await Promise.all(calls);
        await tick();
        return {
          ids,
          afterStrays,
          settled,
          results: window.__fake.diagnostics("bridge-result").map((d) => [d.method, d.ok]),
        };
      });
      assert.deepEqual(outcome.ids, [1, 2, 3]);
      assert.equal(outcome.afterStrays, 0);
      assert.deepEqual(outcome.settled, [
        [2, { ok: true, which: "health" }],
        [0, { loggedIn: false }],
        [1, { ok: true, which: "logout" }],
      ]);
      assert.deepEqual(outcome.results, [
        ["getBridgeHealth", "true"],
        ["getAuthState", ""],
        ["logout", "true"],
      ]);
    });
  });

  test("bridge-call and bridge-result describe the call; the result is passed on unchanged", limit, async () => {
    // [result the plug-in answers, bridge-result fields after `method`]
    const resultCases = [
      [
        { ok: true, status: "opened", url: "https://example.invalid/x", message: "m" },
        { ok: "true", status: "opened", message: "m", url: "https://example.invalid/x" },
      ],
      [
        { ok: false, status: "error", method: "openExternalUrl", message: "Only http" },
        { ok: "false", status: "error", message: "Only http", url: "" },
      ],
      [
        { status: "unsupported", method: "pollLogin", message: "not here" },
        { ok: "", status: "unsupported", message: "not here", url: "" },
      ],
      [{ status: 5, message: 0, url: null }, { ok: "", status: "5", message: "", url: "" }],
      [null, { ok: "", status: "", message: "", url: "" }],
      ["plain text", { ok: "", status: "", message: "", url: "" }],
    ];
    await open("/vst", {}, async (page) => {
      const outcome = await page.evaluate(async (cases) => {
        const bridge = window.__VN_NATIVE__;
        const rows = [];
        for (const [result] of cases) {
          const before = window.__fake.sent.length;
          const promise = bridge.openExternalUrl({ url: "https://example.invalid/x" });
          const invoke = window.__fake.invokes().at(-1);
          window.__fake.complete(invoke.resultId, result);
          const answer = await promise;
          const sent = window.__fake.sent.slice(before).map((entry) => [entry.name, entry.payload.type]);
          const call = window.__fake.diagnostics("bridge-call").at(-1);
          const described = window.__fake.diagnostics("bridge-result").at(-1);
          rows.push({
            sameAnswer: answer === result,
            sent,
            call: { keys: Object.keys(call), method: call.method, message: call.message },
            resultKeys: Object.keys(described),
            described,
          });
        }
        // An "ok" that is only inherited is not the result's own.
        const inheriting = bridge.logout();
        window.__fake.complete(window.__fake.invokes().at(-1).resultId, Object.create({ ok: true }));
        await inheriting;
        rows.push({ inheritedOk: window.__fake.diagnostics("bridge-result").at(-1).ok });
        return { rows, href: location.href };
      }, resultCases);

      resultCases.forEach(([, fields], index) => {
        const row = outcome.rows[index];
        assert.equal(row.sameAnswer, true);
        assert.deepEqual(row.sent, [
          ["vnWebViewDiagnostic", "bridge-call"],
          ["__juce__invoke", undefined],
          ["vnWebViewDiagnostic", "bridge-result"],
        ]);
        assert.deepEqual(row.call, {
          keys: ["method", "message", "type", "href", "timestamp"],
          method: "openExternalUrl",
          message: "Calling native bridge",
        });
        assert.deepEqual(row.resultKeys, ["method", "ok", "status", "message", "url", "type", "href", "timestamp"]);
        const { timestamp, ...described } = row.described;
        assert.match(timestamp, isoTimestamp);
        assert.deepEqual(described, {
          method: "openExternalUrl",
          ...fields,
          type: "bridge-result",
          href: outcome.href,
        });
      });
      assert.equal(outcome.rows.at(-1).inheritedOk, "");
    });
  });

  test("appendCachedArtifactChunk is not reported, except when it fails", limit, async () => {
    await open("/vst", {}, async (page) => {
      const outcome = await page.evaluate(async () => {
        const bridge = window.__VN_NATIVE__;
        const promise = bridge.appendCachedArtifactChunk({ transferId: "t1", chunkIndex: 3, data: "AAAA" });
        const invoke = window.__fake.invokes().at(-1);
        window.__fake.complete(invoke.resultId, { ok: true });
        const answer = await promise;
        return { answer, diagnostics: window.__fake.diagnostics().map((d) => d.type), invoke };
      });
      assert.deepEqual(outcome.answer, { ok: true });
      assert.deepEqual(outcome.invoke, {
        name: "vnBridgeCall",
        params: ["appendCachedArtifactChunk", { transferId: "t1", chunkIndex: 3, data: "AAAA" }],
        resultId: 1,
      });
      assert.ok(!outcome.diagnostics.includes("bridge-call"));
      assert.ok(!outcome.diagnostics.includes("bridge-result"));
    });
  });

  // [method, thrown value, bridge-error message, stack expected]
  const rejectionCases = [
    ["appendCachedArtifactChunk", "error", "invoke refused", true],
    ["getBridgeHealth", "error", "invoke refused", true],
    ["logEvent", "string", "plain refusal", false],
    ["logEvent", "null", "Native bridge call failed", false],
  ];

  test("a failing invoke rejects with the same error and sends bridge-error", limit, async () => {
    await open("/vst", {}, async (page) => {
      const rows = await page.evaluate(async (cases) => {
        const thrown = { error: new Error("invoke refused"), string: "plain refusal", null: null };
        const rows = [];
        for (const [method, kind] of cases) {
          window.__fake.throwOn.__juce__invoke = thrown[kind];
          const before = window.__fake.diagnostics().length;
          let rejection = "not rejected";
          try {
            await window.__VN_NATIVE__[method]({ transferId: "t" });
          } catch (error) {
            rejection = error;
          }
          delete window.__fake.throwOn.__juce__invoke;
          const sent = window.__fake.diagnostics().slice(before);
          const error = sent.find((d) => d.type === "bridge-error");
          rows.push({
            sameError: rejection === thrown[kind],
            types: sent.map((d) => d.type),
            keys: Object.keys(error),
            method: error.method,
            message: error.message,
            stack: error.stack,
          });
        }
        // A later call still works and gets the next id.
        const later = window.__VN_NATIVE__.logout();
        window.__fake.complete(window.__fake.invokes().at(-1).resultId, { ok: true });
        rows.push({ later: await later, lastId: window.__fake.invokes().at(-1).resultId });
        return rows;
      }, rejectionCases);

      rejectionCases.forEach(([method, , message, hasStack], index) => {
        const row = rows[index];
        assert.equal(row.sameError, true, method);
        const expectedTypes = method === "appendCachedArtifactChunk" ? ["bridge-error"] : ["bridge-call", "bridge-error"];
        assert.deepEqual(row.types, expectedTypes, method);
        assert.deepEqual(row.keys, ["method", "message", "stack", "type", "href", "timestamp"]);
        assert.equal(row.method, method);
        assert.equal(row.message, message);
        if (hasStack) {
          assert.match(row.stack, /invoke refused/);
        } else {
          assert.equal(row.stack, "");
        }
      });
      assert.deepEqual(rows.at(-1).later, { ok: true });
      assert.equal(rows.at(-1).lastId, rejectionCases.length + 1);
    });
  });

  test("a broken diagnostics channel does not break calls", limit, async () => {
    await open("/vst", {}, async (page) => {
      const answer = await page.evaluate(async () => {
        window.__fake.throwOn.vnWebViewDiagnostic = new Error("log channel down");
        const promise = window.__VN_NATIVE__.getAuthState();
        window.__fake.complete(window.__fake.invokes().at(-1).resultId, { loggedIn: false });
        return promise;
      });
      assert.deepEqual(answer, { loggedIn: false });
    });
  });
});

describe("route reports", () => {
  test("the first report of a document says whether its path takes native imports", limit, async () => {
    const routes = [
      ["/vst", true],
      ["/vst/", true],
      ["/studio", true],
      ["/studio/", true],
      ["/other", false],
      ["/vst/library", false],
      ["/Vst", false],
      ["/studios", false],
    ];
    await open("/other", {}, async (page) => {
      for (const [pathname, enabled] of routes) {
        await page.goto(new URL(pathname, page.url()).href);
        await waitForDiagnostics(page, "native-import-drop-route", 1);
        const reports = await diagnostics(page, "native-import-drop-route");
        assert.equal(reports.length, 1, pathname);
        const { enabled: reportedEnabled, pathname: reportedPath, type, href } = reports[0];
        assert.deepEqual(Object.keys(reports[0]), ["enabled", "pathname", "type", "href", "timestamp"]);
        assert.deepEqual(
          { enabled: reportedEnabled, pathname: reportedPath, type, href },
          { enabled, pathname, type: "native-import-drop-route", href: page.url() },
          pathname
        );
      }
    });
  });

  test("history changes, back navigation and hash changes report the new route", limit, async () => {
    // [what the page does, whether the report comes later, expected route]
    const steps = [
      ["history.pushState({ step: 1 }, '', '/studio')", true, [true, "/studio"]],
      ["history.replaceState({ step: 2 }, '', '/other/')", true, [false, "/other/"]],
      ["history.pushState(null, '', '/VST')", true, [false, "/VST"]],
      ["history.pushState(null, '', '/vst/')", true, [true, "/vst/"]],
      ["history.back()", true, [false, "/VST"]],
      ["location.hash = '#mixer'", true, [false, "/VST"]],
      ["window.dispatchEvent(new PopStateEvent('popstate'))", false, [false, "/VST"]],
      ["window.dispatchEvent(new HashChangeEvent('hashchange'))", false, [false, "/VST"]],
    ];
    await open("/vst", {}, async (page) => {
      await waitForDiagnostics(page, "native-import-drop-route", 1);
      for (const [action, later, [enabled, pathname]] of steps) {
        const earlier = (await diagnostics(page, "native-import-drop-route")).length;
        const synchronous = await page.evaluate((code) => {
          const count = () => window.__fake.diagnostics("native-import-drop-route").length;
          const start = count();
          (0, eval)(code);
          return count() - start;
        }, action);
        if (!later) {
          assert.equal(synchronous, 1, `${action} did not report at once`);
        }
        await waitForDiagnostics(page, "native-import-drop-route", earlier + 1);
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
        const reports = (await diagnostics(page, "native-import-drop-route")).slice(earlier);
        assert.ok(reports.length >= 1, action);
        for (const report of reports) {
          assert.deepEqual([report.enabled, report.pathname], [enabled, pathname], action);
        }
      }
      // The wrappers keep the browser's own behaviour.
      const kept = await page.evaluate(() => {
        history.pushState({ kept: true }, "", "/studio/");
        return { state: history.state, pathname: location.pathname };
      });
      assert.deepStrictEqual(kept, { state: { kept: true }, pathname: "/studio/" });
    });
  });
});

describe("native events", () => {
  // [what the page has, whether the event arrives]
  const environments = [
    ["CustomEvent constructor", "native", true],
    ["createEvent fallback", "fallback", true],
    ["throwing constructor", "throwing", false],
    ["constructor throwing null", "throwingNull", false],
  ];
  const events = [
    ["vnNativeFileDrop", "vn-native-file-drop", "native-file-drop-dispatch-error", "Native file drop dispatch failed"],
    ["vnNativeDiagnostic", "vn-native-diagnostic", "native-diagnostic-dispatch-error", "Native diagnostic dispatch failed"],
    ["vnInstanceStateRestored", "vn-instance-state-restored", "instance-state-restored-dispatch-error", "vnInstanceStateRestored dispatch failed"],
    ["vnHostContext", "vn-host-context", "host-context-dispatch-error", "vnHostContext dispatch failed"],
    ["vnTrackCapture", "vn-track-capture", "track-capture-dispatch-error", "vnTrackCapture dispatch failed"],
  ];

  test("native events become window events carrying the payload, or dispatch-error reports", limit, async () => {
    await open("/vst", {}, async (page) => {
      for (const [label, environment, arrives] of environments) {
        for (const [nativeName, domName, errorType, fallback] of events) {
          const outcome = await page.evaluate(
            ([environment, nativeName, domName]) => {
              const originalCustomEvent = window.CustomEvent;
              if (environment === "fallback") {
                window.CustomEvent = undefined;
              } else if (environment === "throwing") {
                window.CustomEvent = function () {
                  throw new Error("event construction refused");
                };
              } else if (environment === "throwingNull") {
                window.CustomEvent = function () {
                  throw null;
                };
              }
              const received = [];
              const listener = (event) =>
                received.push({
                  isCustom: event instanceof originalCustomEvent,
                  bubbles: event.bubbles,
                  cancelable: event.cancelable,
                  detail: event.detail,
                  target: event.target === window,
                });
              window.addEventListener(domName, listener);
              const payload = { files: [{ ok: true, fileId: "f1", name: "kick.wav", size: 4 }] };
              const before = window.__fake.diagnostics().length;
              const infoBefore = window.__fake.info.length;
              try {
                window.__fake.fire(nativeName, payload);
                window.__fake.fire(nativeName, undefined);
              } finally {
                window.CustomEvent = originalCustomEvent;
                window.removeEventListener(domName, listener);
              }
              return {
                received,
                sameDetail: received.length > 0 && received[0].detail === payload,
                diagnostics: window.__fake.diagnostics().slice(before),
                info: window.__fake.info.slice(infoBefore),
              };
            },
            [environment, nativeName, domName]
          );
          const where = `${nativeName} with ${label}`;
          const payload = { files: [{ ok: true, fileId: "f1", name: "kick.wav", size: 4 }] };
          if (arrives) {
            const delivered = { isCustom: true, bubbles: false, cancelable: false, target: true };
            assert.deepEqual(outcome.received, [
              { ...delivered, detail: payload },
              { ...delivered, detail: {} },
            ], where);
            assert.equal(outcome.sameDetail, true, where);
            assert.deepEqual(outcome.diagnostics, [], where);
          } else {
            assert.deepEqual(outcome.received, [], where);
            const message = environment === "throwing" ? "event construction refused" : fallback;
            assert.deepEqual(
              outcome.diagnostics.map((d) => [d.type, Object.keys(d), d.message]),
              [
                [errorType, ["message", "type", "href", "timestamp"], message],
                [errorType, ["message", "type", "href", "timestamp"], message],
              ],
              where
            );
          }
          if (nativeName === "vnNativeDiagnostic") {
            assert.deepEqual(
              outcome.info,
              [
                ["[VSTDragIn] Native diagnostic", payload],
                ["[VSTDragIn] Native diagnostic", {}],
              ],
              where
            );
          } else {
            assert.deepEqual(outcome.info, [], where);
          }
        }
      }
    });
  });

  test("window errors and unhandled rejections are reported", limit, async () => {
    await open("/vst", { allowPageErrors: true }, async (page) => {
      await page.evaluate(() => {
        setTimeout(() => {
          throw new Error("kaboom");
        }, 0);
        Promise.reject(new Error("rejected with error"));
        Promise.reject("rejected with text");
        Promise.reject();
        window.dispatchEvent(new ErrorEvent("error"));
      });
      await waitForDiagnostics(page, "window-error", 2);
      await waitForDiagnostics(page, "unhandledrejection", 3);
      const errors = await diagnostics(page, "window-error");
      const bare = errors.find((d) => d.message === "Unknown window error");
      assert.deepEqual(
        { ...bare, timestamp: undefined },
        {
          message: "Unknown window error",
          source: "",
          line: 0,
          column: 0,
          stack: "",
          type: "window-error",
          href: page.url(),
          timestamp: undefined,
        }
      );
      const thrown = errors.find((d) => d.message !== "Unknown window error");
      assert.deepEqual(Object.keys(thrown), ["message", "source", "line", "column", "stack", "type", "href", "timestamp"]);
      assert.match(thrown.message, /kaboom/);
      assert.match(thrown.stack, /kaboom/);
      assert.equal(typeof thrown.line, "number");
      assert.equal(typeof thrown.column, "number");

      const rejections = await diagnostics(page, "unhandledrejection");
      assert.deepEqual(
        rejections.map((d) => [Object.keys(d).join(","), d.message, d.stack === "" ? "" : "stack"]),
        [
          ["message,stack,type,href,timestamp", "rejected with error", "stack"],
          ["message,stack,type,href,timestamp", "rejected with text", ""],
          ["message,stack,type,href,timestamp", "Unhandled promise rejection", ""],
        ]
      );
    });
  });
});

describe("host file drags", () => {
  // Runs in the page: dispatches one drag-related event at fake time `at` and
  // returns the types of the drag diagnostics it caused. `carries` is "file",
  // "text" or "none" (a drag event without a DataTransfer).
  function dragAt([type, carries, at]) {
    window.__fake.now = at;
    const dragTypes = () =>
      window.__fake.diagnostics().map((d) => d.type).filter((t) => t.startsWith("host-file-drag"));
    const countBefore = dragTypes().length;
    let event;
    if (type === "drop" || type === "dragend" || type === "vn-native-host-file-drag-ended") {
      event = new Event(type, { bubbles: true });
    } else if (carries === "none") {
      event = new DragEvent(type, { bubbles: true, cancelable: true });
    } else {
      const dataTransfer = new DataTransfer();
      if (carries === "file") {
        dataTransfer.items.add(new File(["RIFF"], "kick.wav", { type: "audio/wav" }));
      } else {
        dataTransfer.setData("text/plain", "/Users/someone/kick.wav");
      }
      event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer });
    }
    document.body.dispatchEvent(event);
    return dragTypes().slice(countBefore);
  }

  const t0 = 1700000000000;
  const started = ["host-file-drag-started"];
  const ended = ["host-file-drag-ended"];
  const ignored = ["host-file-drag-ignored-route"];

  // Each step is [event, carries, fake time, diagnostics expected from it].
  const runSteps = async (page, steps) => {
    await waitForDiagnostics(page, "native-import-drop-route", 1);
    for (const [type, carries, at, expected] of steps) {
      const caused = await page.evaluate(dragAt, [type, carries, at]);
      assert.deepEqual(caused, expected, `${type} (${carries}) at +${at - t0} ms`);
    }
  };

  test("one start report per drag on an import route; drag ends reset it", limit, async () => {
    const steps = [
      ["dragenter", "file", t0, started],
      ["dragover", "file", t0 + 100, []],
      ["dragover", "file", t0 + 4999, []],
      ["dragover", "file", t0 + 5000, started], // a drag still going after 5 s is reported again
      ["drop", null, t0 + 5100, ended],
      ["dragenter", "file", t0 + 5200, started],
      ["dragend", null, t0 + 5300, ended],
      ["dragover", "file", t0 + 5400, started],
      ["dragover", "file", t0 + 5500, []],
      ["vn-native-host-file-drag-ended", null, t0 + 5600, ended],
      ["dragenter", "file", t0 + 5700, started],
      ["vn-native-host-file-drag-ended", null, t0 + 5800, ended],
      // Text-only drags and drag events without data are not file drags.
      ["dragenter", "text", t0 + 5900, []],
      ["dragover", "text", t0 + 20000, []],
      ["dragover", "none", t0 + 30000, []],
    ];
    await open("/studio", { clock: true }, async (page) => {
      await runSteps(page, steps);
      const starts = await diagnostics(page, "host-file-drag-started");
      const { timestamp, ...first } = starts[0];
      assert.match(timestamp, isoTimestamp);
      assert.deepEqual(first, {
        dragType: "dragenter",
        types: ["Files"],
        items: [{ kind: "file", type: "audio/wav" }],
        type: "host-file-drag-started",
        href: page.url(),
      });
      assert.equal(starts[1].dragType, "dragover");
      const ends = await diagnostics(page, "host-file-drag-ended");
      assert.deepEqual(
        ends.map((d) => [Object.keys(d).join(","), d.message]),
        [
          ["message,type,href,timestamp", "Browser drop ended native host file drag"],
          ["message,type,href,timestamp", "Browser dragend ended native host file drag"],
          ["message,type,href,timestamp", "Native host file drag ended"],
          ["message,type,href,timestamp", "Native host file drag ended"],
        ]
      );
      const flags = await page.evaluate(() => ({
        activeAt: window.__VN_NATIVE_HOST_FILE_DRAG_ACTIVE_AT__,
        logged: window.__fake.info.filter((args) => args[0] === "[VSTDragIn] Native drop catcher requested").length,
      }));
      assert.deepEqual(flags, { activeAt: 0, logged: 5 });
    });
  });

  test("file drags elsewhere are reported as ignored at most once a second", limit, async () => {
    const steps = [
      ["dragenter", "file", t0, ignored],
      ["dragover", "file", t0 + 500, []],
      ["drop", null, t0 + 600, ended], // ending a drag does not lift the limit
      ["dragenter", "file", t0 + 1000, []],
      ["dragover", "file", t0 + 1001, ignored],
      ["dragover", "text", t0 + 1500, []],
      ["dragover", "file", t0 + 2001, []],
      ["dragover", "file", t0 + 2002, ignored],
    ];
    await open("/other", { clock: true }, async (page) => {
      await runSteps(page, steps);
      const reports = await diagnostics(page, "host-file-drag-ignored-route");
      assert.deepEqual(
        reports.map(({ timestamp, ...rest }) => rest),
        Array(3).fill({ enabled: false, pathname: "/other", type: "host-file-drag-ignored-route", href: page.url() })
      );
      assert.deepEqual(Object.keys(reports[0]), ["enabled", "pathname", "type", "href", "timestamp"]);
    });
  });

  test("a drag summary survives unreadable types or items", limit, async () => {
    // [types, items] of a stand-in DataTransfer; "throws" makes the getter throw.
    const cases = [
      [["Files"], "throws", { types: ["Files"], items: [] }],
      ["throws", [{ kind: "file", type: "audio/aiff" }, { kind: "string" }], {
        types: [],
        items: [{ kind: "file", type: "audio/aiff" }, { kind: "string", type: "" }],
      }],
      ["throws", "throws", null],
      [["text/uri-list"], [{ kind: "string", type: "text/uri-list" }], null],
    ];
    await open("/vst", { clock: true }, async (page) => {
      const outcomes = await page.evaluate((cases) => {
        return cases.map(([types, items], index) => {
          window.__fake.now = 1700000000000 + index * 10000;
          const dataTransfer = {};
          for (const [name, value] of [["types", types], ["items", items]]) {
            Object.defineProperty(dataTransfer, name, {
              get() {
                if (value === "throws") throw new Error(`${name} unreadable`);
                return value;
              },
            });
          }
          const event = new Event("dragover");
          Object.defineProperty(event, "dataTransfer", { value: dataTransfer });
          const before = window.__fake.diagnostics("host-file-drag-started").length;
          window.dispatchEvent(event);
          const started = window.__fake.diagnostics("host-file-drag-started").slice(before);
          return started.map(({ dragType, types, items }) => ({ dragType, types, items }));
        });
      }, cases);
      cases.forEach(([, , expected], index) => {
        assert.deepEqual(outcomes[index], expected ? [{ dragType: "dragover", ...expected }] : [], `case ${index}`);
      });
    });
  });
});

test("the filled-in host kind is the one the bridge reports", limit, async () => {
  const script = await buildBridgeScript({ ...placeholderValues, __VN_HOST_KIND__: "au" });
  await open("/vst", { script }, async (page) => {
    const reported = await page.evaluate(() => [
      window.__VN_NATIVE__.hostKind,
      window.__fake.diagnostics("native-bridge-installed")[0].hostKind,
    ]);
    assert.deepEqual(reported, ["au", "au"]);
  });
});

// The page SDK's view of its instance and host in Chromium, over the mock
// bridge and over the real injected script (answered by the same session
// code): a state kept, read back, forgotten and restored; states refused
// before they are sent and by the plug-in, each with its code; the host's
// context as it changes; malformed answers and events; the mock's own kit.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser } from "./browser.mjs";
import { startSdkServer, withSdkPage } from "./sdk-harness.mjs";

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

// Runs in the page: a settled promise as { value } or { error }, and a wait.
const helpers = `window.__settle = (promise) => promise.then(
  (value) => ({ value }),
  (e) => ({ error: { name: e.name, kind: e.kind, code: e.code, method: e.method, message: e.message, answer: e.answer ?? null } }),
);
window.__count = (method) => window.__t.session.calls.filter(([m]) => m === method).length;
window.__sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
window.__until = async (condition) => { while (!condition()) await window.__sleep(5); };`;

// Texts of the world: accented, CJK, emoji, and what breaks careless escaping.
const worldState = {
  job: "j-42",
  title: 'Prise été 音 🎧 "quoted" \\ </script>\u2028\u2029`${x}`\u001b[31m\r\n',
  take: 3,
  gain: -0.5,
  tags: ["a", null, true, false, "夜の音"],
  nested: { empty: {}, list: [], "key with \"quotes\" and 🎹": "✓" },
};

const emptyContext = {
  sampleRate: null,
  tempo: null,
  timeSignature: null,
  playing: null,
  recording: null,
  looping: null,
  loop: null,
  position: { seconds: null, samples: null, ppq: null, barStartPpq: null },
  track: { name: null, colour: null, index: null },
};

for (const bridge of ["mock", "script"]) {
  describe(`the instance and its host over the ${bridge === "mock" ? "mock bridge" : "injected script"}`, () => {
    test("a state is kept, read back and forgotten; the host's restores reach onInstanceStateRestored until it unsubscribes", limit, async () => {
      await open(bridge, {}, async (page) => {
        await page.evaluate(helpers);
        const out = await page.evaluate(async (state) => {
          const { sdk, session } = window.__t;
          const before = await sdk.getInstanceState();
          const kept = await sdk.setInstanceState(state);
          const after = await sdk.getInstanceState();
          await sdk.setInstanceState(null);
          const forgotten = await sdk.getInstanceState();

          const restored = [];
          const domEvents = [];
          window.addEventListener("vn-instance-state-restored", (event) => domEvents.push(event.detail));
          const off = sdk.onInstanceStateRestored((value, event) => restored.push([value, event.type]));
          session.restoreInstanceState({ state: { job: "reopened 夜" } });
          await window.__until(() => restored.length === 1);
          session.restoreInstanceState({ state: null });
          await window.__until(() => restored.length === 2);
          off();
          session.restoreInstanceState({ state: "after unsubscribing" });
          await window.__until(() => domEvents.length === 3);
          return { before, kept, after, forgotten, restored, domEvents, supported: ["getInstanceState", "setInstanceState", "getHostContext"].map(sdk.supports) };
        }, worldState);
        assert.deepEqual(out.before, { instanceId: null, state: null });
        assert.equal(out.kept, undefined);
        assert.match(out.after.instanceId, /^[0-9a-f]{32}$/);
        assert.deepEqual(out.after.state, worldState);
        assert.deepEqual(Object.keys(out.after.state), Object.keys(worldState));
        // Forgetting keeps the instance's id for its next value.
        assert.deepEqual(out.forgotten, { instanceId: out.after.instanceId, state: null });
        assert.deepEqual(out.restored, [
          [{ instanceId: out.after.instanceId, state: { job: "reopened 夜" } }, "vn-instance-state-restored"],
          [{ instanceId: null, state: null }, "vn-instance-state-restored"],
        ]);
        assert.deepEqual(out.domEvents.slice(0, 2), out.restored.map(([value]) => value));
        // After a restore of nothing kept, the next state the host restores without an id gets one of its own.
        assert.equal(out.domEvents[2].state, "after unsubscribing");
        assert.match(out.domEvents[2].instanceId, /^[0-9a-f]{32}$/);
        assert.deepEqual(out.supported, [true, true, true]);
      });
    });

    test("a state JSON does not carry, or nested too deep, is refused before it is sent; the plug-in refuses one too large, or none at all; nothing changes", limit, async () => {
      await open(bridge, {}, async (page) => {
        await page.evaluate(helpers);
        const out = await page.evaluate(async () => {
          const { sdk } = window.__t;
          await sdk.setInstanceState({ job: "before" });
          const cycle = { list: [1] };
          cycle.list.push(cycle);
          const nest = (depth) => {
            let value = [];
            for (let i = 1; i < depth; i += 1) {
              value = [value];
            }
            return value;
          };
          const notJson = {
            undefined: undefined,
            function: () => 1,
            cycle,
            date: { when: new Date(0) },
            map: [new Map()],
            nan: { gain: NaN },
            infinity: Infinity,
            bigint: 10n,
            symbol: { s: Symbol("x") },
            "undefined inside": { "clé 音": undefined },
            hole: [1, , 3],
          };
          const refusedBeforeSending = {};
          for (const [name, value] of Object.entries(notJson)) {
            refusedBeforeSending[name] = (await window.__settle(sdk.setInstanceState(value))).error;
          }
          const tooDeep = await window.__settle(sdk.setInstanceState({ deep: nest(256) }));
          const farTooDeep = await window.__settle(sdk.setInstanceState(nest(100000)));
          const sent = window.__count("setInstanceState");
          const deepest = await window.__settle(sdk.setInstanceState(nest(256)));
          await sdk.setInstanceState({ job: "before" });

          const tooLarge = await window.__settle(sdk.setInstanceState("音".repeat(349525)));
          const largest = await window.__settle(sdk.setInstanceState({ note: "x".repeat(1048564) }));
          await sdk.setInstanceState({ job: "before" });
          const missing = await window.__settle(sdk.call("setInstanceState", {}));
          return { refusedBeforeSending, tooDeep, farTooDeep, sent, deepest, tooLarge, largest, missing, after: await sdk.getInstanceState() };
        });
        for (const [name, error] of Object.entries(out.refusedBeforeSending)) {
          assert.deepEqual([error.name, error.kind, error.code, error.method], ["BridgeError", "invalid", "invalid-argument", "setInstanceState"], name);
        }
        const messages = Object.fromEntries(Object.entries(out.refusedBeforeSending).map(([name, error]) => [name, error.message.replace(/^.*: /, "")]));
        assert.deepEqual(messages, {
          undefined: "the state is undefined.",
          function: "the state is a function.",
          cycle: "the state's .list[1] is a reference to a value that contains it (a cycle).",
          date: "the state's .when is a Date.",
          map: "the state's [0] is a Map.",
          nan: "the state's .gain is NaN.",
          infinity: "the state is Infinity.",
          bigint: "the state is a BigInt.",
          symbol: "the state's .s is a symbol.",
          "undefined inside": 'the state\'s ["clé 音"] is undefined.',
          hole: "the state's [1] is undefined.",
        });
        const deepMessage = "The instance state nests arrays and objects more than 256 deep.";
        for (const refused of [out.tooDeep, out.farTooDeep]) {
          assert.deepEqual([refused.error.kind, refused.error.code, refused.error.message, refused.error.answer], ["failed", "instance-state-too-deep", deepMessage, null]);
        }
        // Only the first "before" reached the plug-in.
        assert.equal(out.sent, 1);
        assert.deepEqual(out.deepest, { value: undefined });
        assert.deepEqual(out.largest, { value: undefined });
        assert.deepEqual([out.tooLarge.error.kind, out.tooLarge.error.code, out.tooLarge.error.message], ["failed", "instance-state-too-large", "The instance state is larger than 1 MiB of JSON text."]);
        assert.deepEqual(out.tooLarge.error.answer, { ok: false, status: "error", method: "setInstanceState", message: "The instance state is larger than 1 MiB of JSON text." });
        assert.deepEqual([out.missing.error.kind, out.missing.error.code], ["invalid", "instance-state-missing"]);
        assert.deepEqual(out.after.state, { job: "before" });
      });
    });

    test("the host's context: all null at first, then each change through onHostContext (the position alone at most every 100 ms) until it unsubscribes", limit, async () => {
      await open(bridge, {}, async (page) => {
        await page.evaluate(helpers);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const first = await sdk.getHostContext();
          const heard = [];
          const off = sdk.onHostContext((context, event) => heard.push({ context, type: event.type }));
          const trackName = 'Voix été 音 🎤 "lead"\n</script>\u2028';
          session.setHostContext({
            sampleRate: 48000,
            tempo: 123.5,
            timeSignature: { numerator: 7, denominator: 8 },
            playing: true,
            position: { seconds: 0, samples: 0, ppq: 0, barStartPpq: 0 },
            track: { name: trackName, colour: "#3A7BD5", index: 2 },
          });
          await window.__until(() => heard.length === 1);
          // Forty positions in 200 ms: three or four events, the last one the latest position.
          const started = performance.now();
          for (let i = 1; i <= 40; i += 1) {
            session.setHostContext({ position: { seconds: i / 200, samples: i * 240, ppq: i / 100 } });
            await window.__sleep(5);
          }
          await window.__sleep(150);
          const elapsed = performance.now() - started;
          const positions = heard.length - 1;
          const lastPosition = heard[heard.length - 1].context.position;
          // A stop comes at once; an empty track name keeps the good one.
          const beforeStop = heard.length;
          session.setHostContext({ playing: false, track: { name: "" } });
          await window.__until(() => heard.length === beforeStop + 1);
          const stopped = heard[heard.length - 1].context;
          off();
          session.setHostContext({ tempo: 90 });
          await window.__sleep(50);
          return { first, heard: heard.length, positions, elapsed, lastPosition, stopped, type: heard[0].type, firstHeard: heard[0].context, read: await sdk.getHostContext() };
        });
        assert.deepEqual(out.first, emptyContext);
        assert.equal(out.type, "vn-host-context");
        assert.deepEqual(out.firstHeard, {
          sampleRate: 48000,
          tempo: 123.5,
          timeSignature: { numerator: 7, denominator: 8 },
          playing: true,
          recording: null,
          looping: null,
          loop: null,
          position: { seconds: 0, samples: 0, ppq: 0, barStartPpq: 0 },
          track: { name: 'Voix été 音 🎤 "lead"\n</script>\u2028', colour: "#3a7bd5", index: 2 },
        });
        assert.ok(out.positions <= Math.ceil(out.elapsed / 100) + 1, `${out.positions} position events in ${out.elapsed} ms`);
        assert.ok(out.positions >= 1);
        assert.deepEqual(out.lastPosition, { seconds: 0.2, samples: 9600, ppq: 0.4, barStartPpq: 0 });
        assert.equal(out.stopped.playing, false);
        assert.equal(out.stopped.track.name, 'Voix été 音 🎤 "lead"\n</script>\u2028');
        assert.equal(out.heard, out.positions + 2);
        assert.deepEqual(out.read, { ...out.stopped, tempo: 90 });
      });
    });

    test("answers and events that break the protocol: calls reject as unexpected-answer, events are not passed on", limit, async () => {
      await open(bridge, {}, async (page) => {
        await page.evaluate(helpers);
        const out = await page.evaluate(async () => {
          const { sdk, session } = window.__t;
          const context = (await session.handleBridgeCall("getHostContext", {}));
          const answers = {
            getInstanceState: [
              { ok: true, instanceId: "ABCDEF0123456789ABCDEF0123456789", state: 1 },
              { ok: true, instanceId: null },
              { instanceId: null, state: null },
              { ok: true, instanceId: "x".repeat(5000), state: "a".repeat(1048576) },
            ],
            getHostContext: [
              { ...context, tempo: "fast" },
              { ...context, track: { name: 7, colour: null, index: null } },
              { ...context, track: { ...context.track, colour: "red" } },
              { ...context, position: null },
              { ...context, timeSignature: { numerator: 7 } },
              { ok: true },
            ],
            setInstanceState: [{}, { ok: "true" }],
          };
          const results = {};
          for (const [method, list] of Object.entries(answers)) {
            results[method] = [];
            for (const answer of list) {
              session.handlers[method] = () => answer;
              const r = await window.__settle(method === "setInstanceState" ? sdk.setInstanceState(1) : sdk[method]());
              results[method].push([r.error && r.error.kind, r.error && r.error.code, r.error && r.error.message.length < 300]);
            }
            delete session.handlers[method];
          }
          const heard = [];
          sdk.onHostContext((c) => heard.push(c));
          sdk.onInstanceStateRestored((r) => heard.push(r));
          for (const [name, detail] of [
            ["vn-host-context", { tempo: 1 }],
            ["vn-host-context", { ...context, loop: { startPpq: "4", endPpq: 8 } }],
            ["vn-instance-state-restored", { instanceId: "not an id", state: 1 }],
            ["vn-instance-state-restored", { instanceId: null }],
            ["vn-instance-state-restored", null],
          ]) {
            window.dispatchEvent(new CustomEvent(name, { detail }));
          }
          return { results, heard };
        });
        for (const [method, list] of Object.entries(out.results)) {
          for (const [i, result] of list.entries()) {
            assert.deepEqual(result, ["protocol", "unexpected-answer", true], `${method} answer ${i + 1}`);
          }
        }
        assert.deepEqual(out.heard, []);
      });
    });

    test("the calls time out and abort as every call does", limit, async () => {
      await open(bridge, bridge === "mock" ? { latencyMs: 2000 } : {}, async (page) => {
        await page.evaluate(helpers);
        const out = await page.evaluate(async () => {
          const { sdk, control } = window.__t;
          if (control) {
            control.drop.getHostContext = true;
            control.hold.setInstanceState = true;
          }
          const controller = new AbortController();
          const aborting = window.__settle(sdk.setInstanceState({ job: "j" }, { signal: controller.signal }));
          controller.abort();
          const aborted = await aborting;
          const timedOut = await window.__settle(sdk.getHostContext({ timeoutMs: 100 }));
          const alreadyAborted = await window.__settle(sdk.getInstanceState({ signal: AbortSignal.abort() }));
          return [aborted, timedOut, alreadyAborted].map((r) => [r.error.kind, r.error.code, r.error.method]);
        });
        assert.deepEqual(out, [
          ["aborted", "aborted", "setInstanceState"],
          ["timeout", "call-timed-out", "getHostContext"],
          ["aborted", "aborted", "getInstanceState"],
        ]);
      });
    });
  });
}

describe("the mock's instance and host in a page's own tests", () => {
  test("a mock starts with the instance state and host context it is given; restores past the plug-in's limits keep nothing; bad input throws", limit, async () => {
    await open(null, {}, async (page) => {
      await page.evaluate(helpers);
      const out = await page.evaluate(async () => {
        const { sdk } = window.__t;
        const { installMockBridge } = await import("/sdk/mock.js");
        const { emptyHostContext } = await import("/sdk/testing.js");
        const id = "0123456789abcdef0123456789abcdef";
        const mock = installMockBridge({ instanceState: { instanceId: id, state: { job: "reopened" } }, hostContext: { tempo: 90, track: { name: "Bass" } } });
        const started = { kept: await sdk.getInstanceState(), context: await sdk.getHostContext(), fresh: emptyHostContext() };
        const events = [];
        sdk.onInstanceStateRestored((restored) => events.push(restored));
        const refused = [
          mock.session.restoreInstanceState({ state: "x".repeat(1048575) }),
          mock.session.restoreInstanceState({ instanceId: id, state: JSON.parse("[".repeat(257) + "]".repeat(257)) }),
        ];
        const taken = mock.session.restoreInstanceState({ instanceId: id, state: "back \u0000 \ud800" });
        await window.__until(() => events.length === 3);
        const thrown = [
          () => mock.session.restoreInstanceState({ state: () => 1 }),
          () => mock.session.restoreInstanceState({ instanceId: "ABC", state: 1 }),
          () => mock.session.restoreInstanceState("state"),
          () => mock.session.setHostContext({ bpm: 120 }),
          () => mock.session.setHostContext({ tempo: "fast" }),
          () => mock.session.setHostContext({ timeSignature: { numerator: 7, denominator: 0 } }),
          () => mock.session.setHostContext({ track: { colour: "blue" } }),
          () => mock.session.setHostContext({ position: { bars: 1 } }),
        ].map((make) => {
          try {
            make();
            return "made";
          } catch (error) {
            return error.name;
          }
        });
        return { started, refused, taken, events, thrown, after: await sdk.getInstanceState() };
      });
      assert.deepEqual(out.started.kept, { instanceId: "0123456789abcdef0123456789abcdef", state: { job: "reopened" } });
      assert.deepEqual(out.started.context, { ...out.started.fresh, tempo: 90, track: { name: "Bass", colour: null, index: null } });
      assert.deepEqual(out.refused, [{ instanceId: null, state: null }, { instanceId: null, state: null }]);
      // The plug-in's texts hold no NUL and no half of a surrogate pair.
      assert.deepEqual(out.taken, { instanceId: "0123456789abcdef0123456789abcdef", state: "back \ufffd \ufffd" });
      assert.deepEqual(out.events, [...out.refused, out.taken]);
      assert.deepEqual(out.thrown, Array(8).fill("TypeError"));
      assert.deepEqual(out.after, out.taken);
    });
  });

  test("after uninstall() no restore or change of the host reaches the page, not even a position still waiting", limit, async () => {
    await open(null, {}, async (page) => {
      await page.evaluate(helpers);
      const out = await page.evaluate(async () => {
        const { sdk } = window.__t;
        const { installMockBridge } = await import("/sdk/mock.js");
        const heard = [];
        sdk.onHostContext((context) => heard.push(context.position.ppq));
        sdk.onInstanceStateRestored(() => heard.push("restored"));
        const mock = installMockBridge();
        mock.session.setHostContext({ playing: true, position: { ppq: 1 } });
        await window.__until(() => heard.length === 1);
        // Within 100 ms of the last event: this position waits its turn.
        mock.session.setHostContext({ position: { ppq: 2 } });
        mock.session.restoreInstanceState({ state: 1 });
        mock.uninstall();
        mock.session.setHostContext({ tempo: 60 });
        await window.__sleep(250);
        return heard;
      });
      assert.deepEqual(out, [1]);
    });
  });
});

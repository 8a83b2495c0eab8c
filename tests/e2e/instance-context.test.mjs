// The page knows the DAW it lives in: the built VST3 in the test host, which
// plays audio through it and is driven line by line (--commands). A page keeps
// a state, the host saves the project and restores it into a new instance,
// whose page reads it back; a restore while the editor is open reaches the
// page as an event; garbled and oversized states are refused; with nothing
// kept the plug-in's own state is exactly "{}" and its zero. The host plays at
// 123.5 BPM in 7/8, changes tempo, loops, records and stops, names and colours
// the track: the page hears each, positions at most ten times a second, and a
// new page asks for what changed while no editor was open.

import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { sleep, testHostPath, useHarness, vst3BundlePath } from "./harness.mjs";

const skip = existsSync(testHostPath) && existsSync(vst3BundlePath) ? false : `no VST3 or test host build at ${testHostPath}`;
const emptyState = "7b 7d 00";

describe("the page and its DAW", { skip }, () => {
  const harness = useHarness({ name: "instance-context" });
  let server;
  let display;
  let work;

  before(async () => {
    server = await startReferenceServer({ port: 0 });
    display = await harness.startDisplay({ width: 1280, height: 800 });
    work = mkdtempSync(path.join(tmpdir(), "varnel-instance-"));
  });
  after(async () => {
    await server?.close();
    if (work) {
      rmSync(work, { recursive: true, force: true });
    }
  });

  function startHost(query) {
    const app = harness.spawn(testHostPath, [vst3BundlePath, "--commands"], {
      env: { ...display.env, VARNEL_VST_URL: `${server.url}/vst${query}` },
      name: "varnel_test_host",
      stdio: ["pipe", "pipe", "pipe"],
    });
    // Sends one command and waits until the host has carried it out.
    app.command = async (line, what = /^\[TestHost\] did /) => {
      const since = app.lines.length;
      app.child.stdin.write(`${line}\n`);
      return app.waitForLine(what.source === "^\\[TestHost\\] did " ? new RegExp(`^\\[TestHost\\] did ${escape(line)}$`) : what, 15000, { since });
    };
    return app;
  }

  function escape(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  }

  const waitFor = (predicate, since, timeoutMs = 20000) => server.waitForReport(predicate, { since, timeoutMs });
  const contextEvent = (since, check) => waitFor((r) => r.kind === "host-context" && check(r.detail), since);

  test("a state the page keeps lasts through the project, and restores reach the open page", { timeout: 180000 }, async () => {
    const file = (name) => path.join(work, name);
    let since = server.reports.length;
    const app = startHost("?instance=1&keep=job-e2e");

    const first = await waitFor((r) => r.kind === "instance-state", since, 60000);
    assert.deepEqual(first.result, { ok: true, instanceId: null, state: null });
    const kept = await waitFor((r) => r.kind === "instance-kept", since);
    assert.deepEqual(kept.result, { ok: true });
    assert.match(kept.after.instanceId, /^[0-9a-f]{32}$/);
    assert.deepEqual(kept.after.state, kept.state);

    const saved = await app.command(`save ${file("kept.state")}`, /^\[TestHost\] saved \d+ bytes; the plug-in's own (\d+): (.*)$/);
    // {"format":...
    assert.match(saved.match[2], /^7b 22 66 6f 72 6d 61 74 22/);

    // The project opened again: a new instance, its page reads what was kept.
    since = server.reports.length;
    await app.command(`renew ${file("kept.state")}`);
    const reopened = await waitFor((r) => r.kind === "instance-state", since, 60000);
    assert.deepEqual(reopened.result, { ok: true, instanceId: kept.after.instanceId, state: kept.state });
    assert.equal(server.reports.slice(since).filter((r) => r.kind === "instance-kept").length, 0);

    // Restores while the editor is open: today's empty state, then the kept one again.
    writeFileSync(file("empty.own"), Buffer.from([0x7b, 0x7d, 0x00]));
    since = server.reports.length;
    await app.command(`restore-own ${file("empty.own")}`);
    const emptied = await waitFor((r) => r.kind === "instance-state-restored", since);
    assert.deepEqual(emptied.detail, { instanceId: null, state: null });
    const emptySave = await app.command(`save ${file("empty.state")}`, /^\[TestHost\] saved \d+ bytes; the plug-in's own (\d+): (.*)$/);
    assert.equal(emptySave.match[2], emptyState);

    since = server.reports.length;
    await app.command(`restore ${file("kept.state")}`);
    const back = await waitFor((r) => r.kind === "instance-state-restored", since);
    assert.deepEqual(back.detail, { instanceId: kept.after.instanceId, state: kept.state });

    // Garbled and oversized states: one line each, and the instance starts empty.
    writeFileSync(file("garbled.own"), Buffer.concat([Buffer.from('{"format":"varnel-instance-state","version":1,"inst'), Buffer.from([0xff, 0xfe, 0])]));
    writeFileSync(file("oversized.own"), Buffer.alloc(2 * 1048576, 0x5b));
    for (const name of ["garbled.own", "oversized.own"]) {
      const lines = app.lines.length;
      since = server.reports.length;
      await app.command(`restore-own ${file(name)}`);
      await app.waitForLine(/^\[VarnelVST\] Instance state refused: .*; the instance starts empty$/, 10000, { since: lines });
      const refused = await waitFor((r) => r.kind === "instance-state-restored", since);
      assert.deepEqual(refused.detail, { instanceId: null, state: null }, name);
    }

    await app.command("quit", /^\[TestHost\] done$/);
    const { code } = await app.exited;
    assert.equal(code, 0);
  });

  test("the host's tempo, transport, loop and track reach the page as they change", { timeout: 180000 }, async () => {
    let since = server.reports.length;
    const app = startHost("?instance=1");
    await waitFor((r) => r.kind === "host-context-read", since, 60000);

    since = server.reports.length;
    await app.command("tempo 123.5");
    await app.command("signature 7 8");
    await app.command("play");
    const playing = await contextEvent(since, (c) => c.playing === true && c.tempo === 123.5);
    assert.deepEqual(playing.detail.timeSignature, { numerator: 7, denominator: 8 });
    assert.equal(playing.detail.sampleRate, 48000);
    assert.equal(typeof playing.detail.position.ppq, "number");

    // Position while playing: at most ten events a second.
    const windowStart = server.reports.length;
    await sleep(3000);
    const moving = server.reports.slice(windowStart).filter((r) => r.kind === "host-context");
    assert.ok(moving.length >= 15, `only ${moving.length} position events in 3 s`);
    assert.ok(moving.length <= 31, `${moving.length} position events in 3 s`);
    const samples = moving.map((r) => r.detail.position.samples);
    assert.deepEqual([...samples].sort((a, b) => a - b), samples, "positions went backwards");

    since = server.reports.length;
    await app.command("tempo 90");
    await contextEvent(since, (c) => c.tempo === 90);
    await app.command("loop 4 12");
    await contextEvent(since, (c) => c.looping === true && c.loop && c.loop.startPpq === 4 && c.loop.endPpq === 12);
    await app.command("record on");
    await contextEvent(since, (c) => c.recording === true);
    await app.command("stop");
    const stopped = await contextEvent(since, (c) => c.playing === false);
    assert.equal(stopped.detail.recording, true);

    const trackName = "Voix été 音 🎤 \"lead\"";
    await app.command(`track ${trackName}`);
    await contextEvent(since, (c) => c.track.name === trackName);
    await app.command("colour #3a7bd5");
    await contextEvent(since, (c) => c.track.colour === "#3a7bd5" && c.track.name === trackName);
    await app.command("index 4");
    await contextEvent(since, (c) => c.track.index === 4);
    // An empty name from the host keeps the good one.
    await app.command("track");
    await app.command("tempo 91");
    const afterEmpty = await contextEvent(since, (c) => c.tempo === 91);
    assert.equal(afterEmpty.detail.track.name, trackName);

    // Closed: nothing; the next editor's page asks and gets what changed meanwhile.
    await app.command("close");
    since = server.reports.length;
    await app.command("tempo 100");
    await app.command("open");
    const read = await waitFor((r) => r.kind === "host-context-read", since, 60000);
    assert.equal(read.context.ok, true);
    assert.equal(read.context.tempo, 100);
    assert.equal(read.context.track.name, trackName);
    assert.equal(read.context.track.index, 4);

    await app.command("quit", /^\[TestHost\] done$/);
    const { code } = await app.exited;
    assert.equal(code, 0);
  });
});

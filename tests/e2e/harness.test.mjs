// The harness's own guarantees, without a display: output capture with
// bounded waits, and cleanup that reaches processes which escaped their
// parent (the way the web view's child outlives a crashed host) while
// leaving everything else alone.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { Harness, descendantPids, isAlive, readProcess, useHarness } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

// A "host" whose child moves to a session of its own and so leaves the
// host's process group; the child prints its pid.
const hostWithDetachedChild = [
  "-c",
  'setsid sh -c \'echo "orphan=$$"; exec sleep 300\' & echo "host=$$"; exec sleep 300',
];

describe("harness", () => {
  const harness = useHarness({ name: "harness-test" });

  test("waitForLine matches either stream, filters by stream, and gives up on exit or time-out", async () => {
    const program = harness.spawn("sh", [
      "-c",
      'echo out-1; echo err-1 >&2; sleep 0.2; echo "[VarnelVST] Bridge call getBridgeHealth" >&2; exec sleep 300',
    ]);
    const line = await program.waitForLine(/^\[VarnelVST\] Bridge call (\w+)$/, 5000);
    assert.equal(line.stream, "stderr");
    assert.equal(line.match[1], "getBridgeHealth");
    await assert.rejects(program.waitForLine(/^err-1$/, 300, { stream: "stdout" }), /within 300 ms/);
    assert.equal((await program.waitForLine(/^err-1$/, 1000, { stream: "stderr" })).text, "err-1");

    const quitter = harness.spawn("sh", ["-c", "echo bye; exit 3"]);
    const start = Date.now();
    await assert.rejects(quitter.waitForLine(/never printed/, 20000), /exited \(code 3\)[\s\S]*stdout: bye/);
    assert.ok(Date.now() - start < 3000, "waited for the time-out although the program had exited");
  });

  test("descendantPids lists the whole tree below a pid", async () => {
    const program = harness.spawn("sh", [
      "-c",
      'sh -c \'sleep 300 & echo "grandchild=$!"; wait\' & echo "child=$!"; wait',
    ]);
    const child = Number((await program.waitForLine(/^child=(\d+)$/, 5000)).match[1]);
    const grandchild = Number((await program.waitForLine(/^grandchild=(\d+)$/, 5000)).match[1]);
    const below = descendantPids(program.pid);
    assert.ok(below.includes(child) && below.includes(grandchild), `descendants ${below}`);
    assert.ok(!below.includes(program.pid));
    assert.deepEqual(descendantPids(grandchild), []);
  });

  test("cleanup ends a child that left its crashed parent's session, though it was never sampled", async () => {
    const isolated = new Harness({ name: "unsampled", sampleIntervalMs: 3600000 });
    try {
      const host = isolated.spawn("sh", hostWithDetachedChild);
      const orphan = Number((await host.waitForLine(/^orphan=(\d+)$/, 5000)).match[1]);
      host.kill("SIGKILL");
      await host.exited;
      const entry = readProcess(orphan);
      assert.ok(isAlive(orphan), "the orphan should outlive its host");
      assert.notEqual(entry.sid, host.pid);
      assert.notEqual(entry.ppid, host.pid);

      const { killed, survivors } = await isolated.cleanup();
      assert.ok(killed.includes(orphan), `killed ${killed}`);
      assert.deepEqual(survivors, []);
      assert.ok(!isAlive(orphan, entry.startTime));
    } finally {
      await isolated.cleanup();
    }
  });

  test("cleanup leaves processes it did not start alone", async () => {
    const stranger = spawn("sleep", ["300"], { stdio: "ignore" });
    try {
      const startTime = readProcess(stranger.pid).startTime;
      const isolated = new Harness({ name: "bystander" });
      isolated.spawn("sleep", ["300"]);
      const { killed, survivors } = await isolated.cleanup();
      assert.equal(killed.length, 1);
      assert.deepEqual(survivors, []);
      assert.ok(!killed.includes(stranger.pid));
      assert.ok(isAlive(stranger.pid, startTime), "a process the harness did not start was killed");
    } finally {
      stranger.kill("SIGKILL");
    }
  });

  test("each program gets an XDG_DATA_HOME of its own unless given one, and cleanup removes them", async () => {
    const isolated = new Harness({ name: "data-home" });
    try {
      const dataHome = async (env) => (await isolated.run("sh", ["-c", 'printf %s "${XDG_DATA_HOME-unset}"'], { env })).stdout;
      const first = await dataHome();
      const second = await dataHome();
      assert.notEqual(first, second);
      for (const dir of [first, second]) {
        assert.ok(dir.startsWith(tmpdir() + path.sep), dir);
      }
      assert.equal(await dataHome({ XDG_DATA_HOME: "/given" }), "/given");
      assert.equal(await dataHome({ XDG_DATA_HOME: undefined }), "unset");

      mkdirSync(path.join(first, "Varnel/WebData"), { recursive: true });
      writeFileSync(path.join(first, "Varnel/WebData/cookies.sqlite"), "");
      await isolated.cleanup();
      assert.ok(!existsSync(first), "cleanup left a data folder behind");
    } finally {
      await isolated.cleanup();
    }
  });

  test("a test file that fails still leaves no process behind", async () => {
    const dir = mkdtempSync(path.join(tmpdir(), "varnel-e2e-"));
    const pidFile = path.join(dir, "pids.json");
    let pids;
    try {
      const result = await harness.run(
        process.execPath,
        ["--test", path.join(here, "fixtures/crashed-host-fixture.mjs")],
        // Without the runner's marker, or the child refuses to run as a nested runner.
        { env: { VARNEL_E2E_PID_FILE: pidFile, NODE_TEST_CONTEXT: undefined }, timeoutMs: 60000 },
      );
      assert.equal(result.code, 1, `the fixture's test should fail\n${result.stdout}\n${result.stderr}`);
      assert.match(result.stdout, /deliberate failure/);
      pids = JSON.parse(readFileSync(pidFile, "utf8"));
      assert.notEqual(pids.orphanParent, pids.host, "the child should have been orphaned");
      assert.ok(!isAlive(pids.host));
      assert.ok(!isAlive(pids.orphan, pids.orphanStartTime), `orphan ${pids.orphan} survived the failing test`);
    } finally {
      if (pids && isAlive(pids.orphan, pids.orphanStartTime)) {
        process.kill(pids.orphan, "SIGKILL");
      }
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

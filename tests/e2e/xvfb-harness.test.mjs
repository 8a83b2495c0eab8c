// A virtual display with a window manager, a real X client on it, a
// screenshot that shows the client, and a cleanup after which nothing of it
// runs and the display number is free again.

import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import { Harness, imageStats, isAlive, pixelColor, readProcess, useHarness } from "./harness.mjs";

const shots = mkdtempSync(path.join(tmpdir(), "varnel-e2e-shots-"));
after(() => rmSync(shots, { recursive: true, force: true }));

describe("Xvfb harness", () => {
  // Runs the helpers that inspect screenshots; the display itself belongs to
  // a harness the test cleans up by hand, to check what cleanup leaves.
  const tools = useHarness({ name: "xvfb-tools" });

  test("a client on the display shows in a screenshot, and cleanup ends the server, window manager and client", async () => {
    const harness = new Harness({ name: "xvfb" });
    let pids = [];
    try {
      const display = await harness.startDisplay({ width: 1280, height: 800 });
      assert.match(display.name, /^:\d+$/);

      const geometry = await harness.run("xdotool", ["getdisplaygeometry"], { env: display.env, timeoutMs: 5000 });
      assert.equal(geometry.stdout.trim(), "1280 800");
      const wm = await harness.run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: display.env, timeoutMs: 5000 });
      assert.match(wm.stdout, /window id/, "no window manager on the display");

      const empty = await display.screenshot(path.join(shots, "empty.png"));
      const client = harness.spawn("xmessage", ["-center", "Varnel e2e"], { env: display.env, name: "xmessage" });
      const found = await harness.run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^xmessage$"], {
        env: display.env,
        timeoutMs: 10000,
      });
      assert.equal(found.code, 0, found.stderr);
      const shown = await display.screenshot(path.join(shots, "client.png"));

      const before = await imageStats(tools, empty);
      const afterShot = await imageStats(tools, shown);
      assert.equal(afterShot.width, 1280);
      assert.equal(afterShot.height, 800);
      assert.ok(afterShot.stddev > 0.01, "the screenshot with a client is a flat colour");
      assert.ok(Math.abs(afterShot.mean - before.mean) > 0.1, "the client's window did not change the screen");
      // xmessage draws black text on white; the window manager maximises it.
      assert.deepEqual(await pixelColor(tools, shown, 640, 400), [255, 255, 255]);

      pids = [display.xvfb, display.windowManager, client].map((p) => ({
        pid: p.pid,
        startTime: readProcess(p.pid)?.startTime,
      }));
      assert.ok(pids.every(({ pid, startTime }) => isAlive(pid, startTime)));

      const { survivors } = await harness.cleanup();
      assert.deepEqual(survivors, []);
      for (const { pid, startTime } of pids) {
        assert.ok(!isAlive(pid, startTime), `pid ${pid} still runs`);
      }
      assert.deepEqual(harness.ownedPids(), []);
      // A display that went down cleanly gives its number back.
      assert.ok(!existsSync(`/tmp/.X${display.number}-lock`), "Xvfb left its lock file");
    } finally {
      await harness.cleanup();
    }
  });
});

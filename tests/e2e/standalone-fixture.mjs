// What every test file that runs the built Standalone needs: a harness, a
// reference server reset before each test, a virtual display, a folder for
// screenshots, and launching and stopping the plug-in on that page.

import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, beforeEach } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { readProcess, sleep, standalonePath, useHarness, withTimeout } from "./harness.mjs";

export function useStandaloneFixture({ name, width = 840, height = 600 }) {
  const harness = useHarness({ name });
  const temporary = [];
  // What each test started, ended after it however it ended (the runner runs
  // afterEach after a subtest too: a test here makes none).
  const launched = [];
  const fixture = {
    harness,
    server: null,
    display: null,
    shots: null,

    /**
     * Starts the Standalone on the reference page at /vst plus `query`, with
     * `env` added to its environment; `via` is a command (and its arguments)
     * that runs it, such as a namespace of its own.
     */
    launch(query = "", { owner = harness, env = {}, via = [] } = {}) {
      const [command, ...args] = [...via, standalonePath];
      const app = owner.spawn(command, args, {
        env: { ...fixture.display.env, VARNEL_VST_URL: `${fixture.server.url}/vst${query}`, ...env },
        name: "Varnel",
      });
      launched.push(app);
      return app;
    },

    /**
     * Starts the plug-in on `url` with a private HOME (the drag-out cache lands
     * there) and an xdg-open first on PATH that only records the URLs it is
     * given, so opening a link reaches nothing outside. Returns the process and
     * where things land.
     */
    launchInPrivateHome(url) {
      const home = fixture.temporaryDir("home");
      const bin = fixture.temporaryDir("bin");
      const openedFile = path.join(bin, "opened-urls");
      const xdgOpen = path.join(bin, "xdg-open");
      writeFileSync(xdgOpen, '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$VARNEL_TEST_OPENED_URLS"\nexit 0\n');
      chmodSync(xdgOpen, 0o755);
      const app = harness.spawn(standalonePath, [], {
        env: {
          ...fixture.display.env,
          VARNEL_VST_URL: url,
          HOME: home,
          XDG_CONFIG_HOME: path.join(home, ".config"),
          XDG_CACHE_HOME: path.join(home, ".cache"),
          XDG_DATA_HOME: path.join(home, ".local/share"),
          PATH: `${bin}:${process.env.PATH}`,
          VARNEL_TEST_OPENED_URLS: openedFile,
        },
        name: "Varnel",
      });
      launched.push(app);
      // On Linux the user application data directory is ~/.config.
      return { app, home, openedFile, cacheDir: path.join(home, ".config", "Varnel", "VST Drag Out") };
    },

    /** A new empty folder, removed after the test. */
    temporaryDir(label) {
      const dir = mkdtempSync(path.join(tmpdir(), `varnel-${label}-`));
      temporary.push(dir);
      return dir;
    },

    /** Ends the plug-in with its web-view children and checks none is left. */
    async stop(app) {
      const { survivors } = await harness.killTree(app.pid);
      assert.deepEqual(survivors, [], "processes survived stopping the plug-in");
    },

    /**
     * Quits each of `apps` as a user does (the Standalone quits on SIGINT as on
     * its window's close button) and checks that each exits with code 0 and
     * that, of what the harness owns, nothing is left but `before` (taken
     * before the launch: the display, other programs).
     */
    async quit(apps, before) {
      apps = [apps].flat();
      for (const app of apps) {
        app.kill("SIGINT");
      }
      for (const app of apps) {
        const exit = await withTimeout(app.exited, 30000, `${app.name} ${app.pid} quitting`);
        assert.deepEqual(exit, { code: 0, signal: null }, `${app.name} ${app.pid} did not quit cleanly\n${app.tail()}`);
      }
      let left = [];
      for (const deadline = Date.now() + 5000; Date.now() < deadline; await sleep(100)) {
        left = harness.ownedPids().filter((pid) => !before.includes(pid));
        if (left.length === 0) {
          return;
        }
      }
      assert.deepEqual(left.map((pid) => `${pid} ${readProcess(pid)?.comm}`), [], "processes outlived the plug-in");
    },
  };

  before(async () => {
    fixture.shots = mkdtempSync(path.join(tmpdir(), `varnel-${name}-`));
    fixture.server = await startReferenceServer({ port: 0 });
    fixture.display = await harness.startDisplay({ width, height });
  });
  after(async () => {
    await fixture.server?.close();
    if (fixture.shots) {
      rmSync(fixture.shots, { recursive: true, force: true });
    }
  });
  afterEach(async () => {
    for (const app of launched.splice(0).filter((launch) => launch.running)) {
      await app.harness.killTree(app.pid);
    }
    for (const dir of temporary.splice(0)) {
      rmSync(dir, { recursive: true, force: true });
    }
  });
  beforeEach(() => {
    fixture.server.setHold(0);
    fixture.server.setDown(false);
  });

  return fixture;
}

// What every test file that runs the built Standalone needs: a harness, a
// reference server reset before each test, a virtual display, a folder for
// screenshots, and launching and stopping the plug-in on that page.

import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, beforeEach } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { standalonePath, useHarness } from "./harness.mjs";

export function useStandaloneFixture({ name, width = 840, height = 600 }) {
  const harness = useHarness({ name });
  const temporary = [];
  const fixture = {
    harness,
    server: null,
    display: null,
    shots: null,

    /** Starts the Standalone on the reference page at /vst plus `query`. */
    launch(query = "", owner = harness) {
      return owner.spawn(standalonePath, [], {
        env: { ...fixture.display.env, VARNEL_VST_URL: `${fixture.server.url}/vst${query}` },
        name: "Varnel",
      });
    },

    /**
     * Starts the plug-in on `url` with a private HOME (the drag-out cache lands
     * there) and an xdg-open first on PATH that only records the URLs it is
     * given, so opening a link reaches nothing outside. Returns the process and
     * where things land.
     */
    launchInPrivateHome(url) {
      const home = mkdtempSync(path.join(tmpdir(), "varnel-home-"));
      const bin = mkdtempSync(path.join(tmpdir(), "varnel-bin-"));
      temporary.push(home, bin);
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
      // On Linux the user application data directory is ~/.config.
      return { app, home, openedFile, cacheDir: path.join(home, ".config", "Varnel", "VST Drag Out") };
    },

    /** Ends the plug-in with its web-view children and checks none is left. */
    async stop(app) {
      const { survivors } = await harness.killTree(app.pid);
      assert.deepEqual(survivors, [], "processes survived stopping the plug-in");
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
  afterEach(() => {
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

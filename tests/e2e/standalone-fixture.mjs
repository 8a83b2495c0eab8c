// What every test file that runs the built Standalone needs: a harness, a
// reference server reset before each test, a virtual display, a folder for
// screenshots, and launching and stopping the plug-in on that page.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, beforeEach } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { standalonePath, useHarness } from "./harness.mjs";

export function useStandaloneFixture({ name, width = 840, height = 600 }) {
  const harness = useHarness({ name });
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
  beforeEach(() => {
    fixture.server.setHold(0);
    fixture.server.setDown(false);
  });

  return fixture;
}

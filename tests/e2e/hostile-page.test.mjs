// A page that sends the plug-in malformed native-call events cannot bring the
// host down: each call that names a result id gets exactly one answer, the
// others none, and a normal call afterwards is answered as usual.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { standalonePath, useHarness } from "./harness.mjs";

const skip = existsSync(standalonePath) ? false : `no Standalone build at ${standalonePath}`;

describe("a hostile page", { skip }, () => {
  const harness = useHarness({ name: "hostile" });
  let server;
  let display;

  before(async () => {
    server = await startReferenceServer({ port: 0 });
    display = await harness.startDisplay({ width: 1024, height: 768 });
  });
  after(async () => {
    await server?.close();
  });

  test("malformed invoke events are answered as the empty call or not at all, and the host lives on", { timeout: 90000 }, async () => {
    const app = harness.spawn(standalonePath, [], {
      env: { ...display.env, VARNEL_VST_URL: `${server.url}/vst?hostile=1` },
      name: "Varnel",
    });
    try {
      const done = await server.waitForReport((r) => r.kind === "hostile-done", { timeoutMs: 60000 });
      assert.equal(done.normal?.ok, true, JSON.stringify(done));
      assert.equal(done.normal.bridgeVersion, "0.1.0");

      const unsupported = { status: "unsupported", method: "", message: " is not implemented in this native skeleton yet." };
      const answered = done.completions
        .filter((c) => c.promiseId >= 9000)
        .sort((a, b) => a.promiseId - b.promiseId);
      assert.deepEqual(answered.map((c) => c.promiseId), [9001, 9002, 9003, 9004, 9007, 9008]);
      for (const completion of answered.slice(0, 5)) {
        assert.deepEqual(completion.result, unsupported);
      }
      // A first argument that is no text is read as text; the call is still answered once.
      assert.equal(answered[5].result.status, "unsupported");

      assert.equal(app.running, true, "the host died");
      await app.waitForLine(/^\[VarnelVST\] Bridge dropped a native call without a result id$/, 5000);
    } finally {
      await harness.killTree(app.pid);
    }
  });
});

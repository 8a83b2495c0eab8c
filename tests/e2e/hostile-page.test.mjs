// A page that sends the plug-in malformed native-call events cannot bring the
// host down: each call that names a result id gets exactly one answer, the
// others none, and a normal call afterwards is answered as usual.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { describe, test } from "node:test";

import { standalonePath } from "./harness.mjs";
import { useStandaloneFixture } from "./standalone-fixture.mjs";

const skip = existsSync(standalonePath) ? false : `no Standalone build at ${standalonePath}`;

describe("a hostile page", { skip }, () => {
  const standalone = useStandaloneFixture({ name: "hostile", width: 1024, height: 768 });
  const { harness, launch } = standalone;

  test("malformed invoke events (a result id past an int64 among them) are answered as the empty call or not at all, and the host lives on", { timeout: 90000 }, async () => {
    const app = launch("?hostile=1");
    try {
      const done = await standalone.server.waitForReport((r) => r.kind === "hostile-done", { timeoutMs: 60000 });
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

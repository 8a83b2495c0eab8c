// The reference server's registered-file route, which benchmarks use to let
// the page fetch a local file: only registered names answer, and a request
// path never reaches the disk.

import assert from "node:assert/strict";
import http from "node:http";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";

let server;
let dir;

before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), "varnel-served-"));
  writeFileSync(path.join(dir, "take.bin"), Buffer.from([0, 1, 2, 254, 255]));
  writeFileSync(path.join(dir, "secret.txt"), "not registered");
  server = await startReferenceServer({ port: 0 });
  server.serveFile("take.bin", path.join(dir, "take.bin"));
});
after(async () => {
  await server?.close();
  rmSync(dir, { recursive: true, force: true });
});

// The path goes out exactly as written: fetch would normalise "..".
function get(requestPath) {
  return new Promise((resolve, reject) => {
    http.get({ host: "127.0.0.1", port: server.port, path: requestPath, agent: false }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, body: Buffer.concat(chunks) }));
    }).on("error", reject);
  });
}

test("a registered name serves its bytes; anything else is not found", async () => {
  const served = await get("/__files/take.bin");
  assert.equal(served.status, 200);
  assert.deepEqual([...served.body], [0, 1, 2, 254, 255]);
  for (const requestPath of [
    "/__files/secret.txt",
    "/__files/../__files/secret.txt",
    `/__files/..%2f${path.basename(dir)}%2fsecret.txt`,
    `/__files/${encodeURIComponent(path.join(dir, "secret.txt"))}`,
    "/__files/",
  ]) {
    assert.equal((await get(requestPath)).status, 404, requestPath);
  }
});

test("only plain file names can be registered", () => {
  for (const name of ["../x", "a/b", "", ".hidden", "x y"]) {
    assert.throws(() => server.serveFile(name, path.join(dir, "secret.txt")), /not a plain file name/, name);
  }
});

// The loopback server that hosts the reference page in end-to-end runs: its
// routes, the report channel the page talks back on, and the hold and down
// modes that stand in for a slow or unreachable hosted app.

import assert from "node:assert/strict";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { repoRoot, useHarness } from "./harness.mjs";

const serverScript = path.join(repoRoot, "web/server/reference-server.mjs");

// A request with the path sent exactly as written (fetch would normalise
// "..") and a hard time limit.
function rawRequest(url, requestPath, { method = "GET", body, timeoutMs = 5000 } = {}) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const request = http.request(
      { hostname, port, path: requestPath, method, timeout: timeoutMs, agent: false },
      (response) => {
        let text = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, text }));
      },
    );
    request.on("timeout", () => request.destroy(new Error(`${requestPath} timed out`)));
    request.on("error", reject);
    request.end(body);
  });
}

async function timed(promise) {
  const start = Date.now();
  const value = await promise;
  return { value, ms: Date.now() - start };
}

function postJson(url, pathname, value) {
  return rawRequest(url, pathname, { method: "POST", body: JSON.stringify(value) });
}

describe("reference server, in process", () => {
  let server;
  before(async () => {
    server = await startReferenceServer({ port: 0 });
  });
  after(() => server?.close());

  test("binds a loopback port and names it in its url", () => {
    assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.ok(server.port > 0);
    assert.equal(server.url, `http://127.0.0.1:${server.port}`);
  });

  test("serves the page on the four import routes, with the start parameter, and nothing else", async () => {
    const cases = [
      ["/vst?__vn_vst_start=123", 200],
      ["/vst/?__vn_vst_start=1734000000000&selftest=1", 200],
      ["/studio", 200],
      ["/studio/#x", 200],
      ["/other", 404],
      ["/VST", 404],
      ["/vstx", 404],
      ["/", 404],
    ];
    for (const [requestPath, status] of cases) {
      const response = await rawRequest(server.url, requestPath);
      assert.equal(response.status, status, requestPath);
      if (status === 200) {
        assert.match(response.headers["content-type"], /^text\/html/, requestPath);
        assert.match(response.headers["cache-control"], /no-store/, requestPath);
        assert.match(response.text, /<script src="\/assets\/app\.js"/, requestPath);
      }
    }
  });

  test("serves assets with their types and never a file outside the assets directory", async () => {
    const script = await rawRequest(server.url, "/assets/app.js");
    assert.equal(script.status, 200);
    assert.match(script.headers["content-type"], /^text\/javascript/);
    assert.match(script.text, /__VN_NATIVE__/);
    const style = await rawRequest(server.url, "/assets/app.css");
    assert.match(style.headers["content-type"], /^text\/css/);

    for (const requestPath of [
      "/assets/../index.html",
      "/assets/%2e%2e/index.html",
      "/assets/..%2f..%2fserver%2freference-server.mjs",
      "/assets/%2e%2e%2f%2e%2e%2f%2e%2e%2fpackage.json",
      "/assets/app.js%00.css",
      "/assets/%E0%A4%A",
      "/assets/",
    ]) {
      const response = await rawRequest(server.url, requestPath);
      assert.equal(response.status, 404, requestPath);
    }
  });

  test("stores reports in order, returns them from an index on, and rejects bodies that are not JSON objects", async () => {
    server.clearReports();
    assert.equal((await postJson(server.url, "/__report", { kind: "page", n: 1 })).status, 200);
    assert.equal((await postJson(server.url, "/__report", { kind: "call", n: 2, text: "line\nbreak" })).status, 200);
    for (const body of ["{not json", "[1,2]", "null", "\"text\""]) {
      const response = await rawRequest(server.url, "/__report", { method: "POST", body });
      assert.equal(response.status, 400, body);
    }

    const all = JSON.parse((await rawRequest(server.url, "/__reports")).text);
    assert.deepEqual(all, [
      { kind: "page", n: 1 },
      { kind: "call", n: 2, text: "line\nbreak" },
    ]);
    assert.deepEqual(JSON.parse((await rawRequest(server.url, "/__reports?since=1")).text), [all[1]]);
    assert.deepEqual(JSON.parse((await rawRequest(server.url, "/__reports?since=9")).text), []);
    assert.deepEqual(server.reports, all);
  });

  test("waitForReport sees reports that arrive later and gives up after its time-out", async () => {
    server.clearReports();
    const waiting = server.waitForReport((report) => report.kind === "late", { timeoutMs: 3000 });
    setTimeout(() => postJson(server.url, "/__report", { kind: "late" }), 50);
    assert.deepEqual(await waiting, { kind: "late" });

    const { ms } = await timed(
      assert.rejects(server.waitForReport((report) => report.kind === "never", { timeoutMs: 150 }), /within 150 ms/),
    );
    assert.ok(ms < 1000, `gave up after ${ms} ms`);
  });

  test("hold mode delays page requests but never the control endpoints", async () => {
    server.setHold(600);
    try {
      const page = timed(rawRequest(server.url, "/vst"));
      const control = await timed(rawRequest(server.url, "/__reports"));
      assert.ok(control.ms < 300, `/__reports took ${control.ms} ms while a page was held`);
      const held = await page;
      assert.equal(held.value.status, 200);
      assert.ok(held.ms >= 550, `page answered after ${held.ms} ms`);
    } finally {
      server.setHold(0);
    }

    // The same switch over HTTP, as a test driving the CLI server would use it.
    const set = JSON.parse((await postJson(server.url, "/__control", { holdMs: 300 })).text);
    assert.equal(set.holdMs, 300);
    assert.ok((await timed(rawRequest(server.url, "/assets/app.css"))).ms >= 250);
    await postJson(server.url, "/__control", { holdMs: 0 });
    assert.ok((await timed(rawRequest(server.url, "/vst"))).ms < 250);
  });

  test("down mode drops page connections unanswered until it is switched off", async () => {
    const state = JSON.parse((await postJson(server.url, "/__control", { down: true })).text);
    assert.equal(state.down, true);
    try {
      await assert.rejects(rawRequest(server.url, "/vst?__vn_vst_start=1"), /socket hang up|ECONNRESET/);
      await assert.rejects(fetch(`${server.url}/studio`), TypeError);
      assert.equal((await postJson(server.url, "/__report", { kind: "still-reporting" })).status, 200);
      assert.equal(JSON.parse((await rawRequest(server.url, "/__control")).text).down, true);
    } finally {
      await postJson(server.url, "/__control", { down: false });
    }
    assert.equal((await rawRequest(server.url, "/vst")).status, 200);

    server.setDown(true);
    await assert.rejects(rawRequest(server.url, "/vst"));
    server.setDown(false);
    assert.equal((await rawRequest(server.url, "/vst")).status, 200);
  });

  test("rejects control changes it cannot apply and leaves the state as it was", async () => {
    for (const change of [{ holdMs: -1 }, { holdMs: "soon" }, { down: "yes" }]) {
      const response = await postJson(server.url, "/__control", change);
      assert.equal(response.status, 400, JSON.stringify(change));
    }
    const state = JSON.parse((await rawRequest(server.url, "/__control")).text);
    assert.equal(state.holdMs, 0);
    assert.equal(state.down, false);
  });
});

describe("reference server, lifecycle", () => {
  test("refuses to listen on anything but a 127.x.x.x address", async () => {
    for (const host of ["0.0.0.0", "::", "::1", "localhost", "192.168.1.10", "127.0.0.256"]) {
      await assert.rejects(startReferenceServer({ host }), /loopback/, host);
    }
  });

  test("close ends held requests at once", async () => {
    const server = await startReferenceServer({ holdMs: 60000 });
    const held = rawRequest(server.url, "/vst", { timeoutMs: 10000 }).then(
      () => "answered",
      () => "dropped",
    );
    await new Promise((resolve) => setTimeout(resolve, 100));
    const { ms } = await timed(server.close());
    assert.ok(ms < 1000, `close took ${ms} ms`);
    assert.equal(await held, "dropped");
  });
});

describe("reference server, command line", () => {
  const harness = useHarness({ name: "server-cli" });

  test("announces its port, prints each report as one REPORT line, and exits on SIGTERM", async () => {
    const server = harness.spawn(process.execPath, [serverScript, "--port", "0"], { name: "reference-server" });
    const listening = await server.waitForLine(/^LISTENING (http:\/\/127\.0\.0\.1:(\d+))$/, 10000);
    const url = listening.match[1];

    const report = { kind: "call", method: "getAuthState", result: { loggedIn: false }, note: "two\nlines" };
    assert.equal((await postJson(url, "/__report", report)).status, 200);
    const line = await server.waitForLine(/^REPORT /, 5000, { stream: "stdout" });
    assert.deepEqual(JSON.parse(line.text.slice("REPORT ".length)), report);

    server.kill("SIGTERM");
    const exit = await Promise.race([server.exited, new Promise((r) => setTimeout(() => r("still running"), 5000))]);
    assert.deepEqual(exit, { code: 0, signal: null });
  });

  test("starts held or down when asked", async () => {
    const held = harness.spawn(process.execPath, [serverScript, "--hold-ms", "400"], { name: "held-server" });
    const heldUrl = (await held.waitForLine(/^LISTENING (\S+)$/, 10000)).match[1];
    assert.ok((await timed(rawRequest(heldUrl, "/vst"))).ms >= 350);

    const down = harness.spawn(process.execPath, [serverScript, "--down"], { name: "down-server" });
    const downUrl = (await down.waitForLine(/^LISTENING (\S+)$/, 10000)).match[1];
    await assert.rejects(rawRequest(downUrl, "/vst"));
    assert.equal((await postJson(downUrl, "/__control", { down: false })).status, 200);
    assert.equal((await rawRequest(downUrl, "/vst")).status, 200);
  });

  test("exits with status 2 on arguments it does not understand", async () => {
    for (const args of [["--port", "http"], ["--port"], ["--hold-ms", "-5"], ["--verbose"]]) {
      const result = await harness.run(process.execPath, [serverScript, ...args], { timeoutMs: 10000 });
      assert.equal(result.code, 2, args.join(" "));
      assert.match(result.stderr, /usage:/, args.join(" "));
    }
  });

  test("exits with an error instead of listening on a public address", async () => {
    const result = await harness.run(process.execPath, [serverScript, "--host", "0.0.0.0"], { timeoutMs: 10000 });
    assert.equal(result.code, 1);
    assert.doesNotMatch(result.stdout, /LISTENING/);
    assert.match(result.stderr, /loopback/);
  });
});

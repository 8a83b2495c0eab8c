// The reference server's stand-in identity page: it sends the browser back
// to the plug-in's loopback listener with a code and the state, and refuses
// to send it anywhere else.

import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";

// GET without following redirects, the path sent exactly as written.
function get(base, requestPath, method = "GET") {
  const { hostname, port } = new URL(base);
  return new Promise((resolve, reject) => {
    const request = http.request({ hostname, port, path: requestPath, method, timeout: 5000, agent: false }, (response) => {
      let text = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => (text += chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, text }));
    });
    request.on("timeout", () => request.destroy(new Error(`${requestPath} timed out`)));
    request.on("error", reject);
    request.end();
  });
}

const identityPath = (redirectUri, state) =>
  `/mock-identity?redirect_uri=${encodeURIComponent(redirectUri)}` +
  (state === undefined ? "" : `&state=${encodeURIComponent(state)}`);

describe("mock identity page", () => {
  let server;
  let listener;
  const arrived = [];
  before(async () => {
    server = await startReferenceServer({ port: 0 });
    // Plays the plug-in's loopback listener.
    listener = http.createServer((request, response) => {
      arrived.push(request.url);
      response.writeHead(200, { "content-type": "text/plain" });
      response.end("Signed in");
    });
    await new Promise((resolve) => listener.listen(0, "127.0.0.1", resolve));
  });
  after(async () => {
    await server?.close();
    listener?.closeAllConnections();
    await new Promise((resolve) => (listener ? listener.close(resolve) : resolve()));
  });

  test("a browser that follows it arrives at the loopback listener with a fresh code and the state", async () => {
    const port = listener.address().port;
    const redirectUri = `http://127.0.0.1:${port}/varnel-vst/auth/callback?state=0123abcd&request_id=feed`;
    const codes = [];
    for (let i = 0; i < 2; i += 1) {
      const response = await fetch(server.url + identityPath(redirectUri, "0123abcd"));
      assert.equal(response.status, 200);
      assert.equal(await response.text(), "Signed in");
      const url = new URL(response.url);
      assert.equal(url.origin, `http://127.0.0.1:${port}`);
      // The listener's own parameters come first, unchanged.
      assert.ok(arrived.at(-1).startsWith("/varnel-vst/auth/callback?state=0123abcd&request_id=feed&code="), arrived.at(-1));
      assert.equal(url.searchParams.get("state"), "0123abcd");
      assert.match(url.searchParams.get("code"), /^[0-9a-f]{32}$/);
      codes.push(url.searchParams.get("code"));
    }
    assert.notEqual(codes[0], codes[1], "codes repeat");
  });

  test("the redirect adds only a code when no state is given and drops a fragment", async () => {
    const response = await get(server.url, identityPath("http://127.0.0.1:5000/cb#part"));
    assert.equal(response.status, 302);
    assert.match(response.headers.location, /^http:\/\/127\.0\.0\.1:5000\/cb\?code=[0-9a-f]{32}$/);
    assert.equal(response.headers["cache-control"], "no-store");
  });

  test("anything but an http loopback address with a port is refused, with no redirect", async () => {
    const refused = [
      undefined,
      "",
      "/varnel-vst/auth/callback",
      "https://127.0.0.1:5000/cb",
      "http://localhost:5000/cb",
      "http://127.0.0.2:5000/cb",
      "http://127.0.0.1/cb",
      "http://127.0.0.1:0/cb",
      "http://127.0.0.1:70000/cb",
      "http://127.0.0.1:5000@evil.example/cb",
      "http://127.0.0.1:5000.evil.example/cb",
      "http://evil.example/?http://127.0.0.1:5000/",
      "javascript:alert(1)//http://127.0.0.1:5000/",
    ];
    for (const redirectUri of refused) {
      const requestPath = redirectUri === undefined ? "/mock-identity?state=s" : identityPath(redirectUri, "s");
      const response = await get(server.url, requestPath);
      assert.equal(response.status, 400, `${redirectUri} was accepted`);
      assert.equal(response.headers.location, undefined, `${redirectUri} was redirected`);
    }
    assert.equal((await get(server.url, identityPath("http://127.0.0.1:5000/cb", "s"), "POST")).status, 405);
  });
});

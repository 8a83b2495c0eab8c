#!/usr/bin/env node
// Loopback server for the Varnel reference page, for development and for
// end-to-end tests of the plug-in. No dependencies.
//
//   node web/server/reference-server.mjs [--port N] [--host 127.0.0.1]
//        [--hold-ms N] [--down] [--log-requests]
//
// Routes
//   GET  /vst  /vst/  /studio  /studio/   the page (web/app/index.html)
//   GET  /assets/<file>                   files under web/app/assets/
//   GET  /sdk/<file>                      the page SDK (web/sdk/), which the page imports
//   GET  /mock-identity?redirect_uri=U&state=S
//                                         a stand-in identity provider: 302 to
//                                         U with code and state added; U must
//                                         be http://127.0.0.1:<port>/<path>
//   POST /__report                        store one JSON report from the page
//   GET  /__reports[?since=N]             stored reports from index N on
//   GET  /__control                       { holdMs, down, reports }
//   POST /__control                       JSON { holdMs?, down?, clearReports? }
//   GET  /__files/<name>                  a file that the embedding code registered
//   POST /__upload                        reads the body, keeps nothing: { bytes }
//                                         under exactly that name (benchmarks)
//
// "Page requests" are all requests whose path does not begin with "/__".
// With holdMs > 0 each page request waits that long before it is answered
// (to make the editor's loading overlay stall or fall back to its offline
// page); in down mode each page request has its connection closed at once
// with no answer (a network error for the web view). The /__ endpoints are
// never held or dropped, so a test can always read reports and switch back.

import { randomBytes } from "node:crypto";
import { createReadStream } from "node:fs";
import { readFile, stat } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

/** The kinds of reports (with an error's text), as a failed wait tells them. */
function describeReports(list) {
  const shown = list.slice(-20).map((r) => {
    const why = r.message ?? r.error ?? r.detail?.message;
    return why === undefined ? String(r.kind) : `${r.kind} (${String(why).slice(0, 160)})`;
  });
  return (list.length > 20 ? "…, " : "") + (shown.join(", ") || "none");
}

export const defaultAppDir = path.resolve(here, "../app");
export const defaultSdkDir = path.resolve(here, "../sdk");

export const pageRoutes = Object.freeze(["/vst", "/vst/", "/studio", "/studio/"]);

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
};

const maxReportBytes = 1024 * 1024;
const maxHoldMs = 10 * 60 * 1000;

function isLoopbackAddress(host) {
  const match = /^127\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(String(host));
  return !!match && match.slice(1).every((part) => Number(part) <= 255);
}

function normaliseHoldMs(value) {
  const ms = Number(value);
  if (!Number.isFinite(ms) || ms < 0) {
    throw new RangeError(`holdMs must be a number of milliseconds >= 0, got ${JSON.stringify(value)}`);
  }
  return Math.min(Math.floor(ms), maxHoldMs);
}

function send(response, status, body, type = "text/plain; charset=utf-8") {
  const data = Buffer.isBuffer(body) ? body : Buffer.from(String(body));
  response.writeHead(status, {
    "content-type": type,
    "content-length": data.length,
    // The web view must always ask again: tests switch modes between loads.
    "cache-control": "no-store",
  });
  response.end(response.req.method === "HEAD" ? undefined : data);
}

// Where the mock identity page may send the browser back to: the plug-in's
// loopback listener, never anywhere else (an open redirect would let any link
// to this server forward a sign-in code to a third party). Returns the parsed
// URL or null.
export function parseLoopbackRedirect(value) {
  const text = String(value ?? "");
  const match = /^http:\/\/127\.0\.0\.1:(\d{1,5})\//.exec(text);
  if (!match) {
    return null;
  }
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const port = Number(match[1]);
  if (url.hostname !== "127.0.0.1" || url.username || url.password || port < 1 || port > 65535) {
    return null;
  }
  // new URL drops a port of 80; keep the one the caller named.
  if (url.port !== String(port) && !(port === 80 && url.port === "")) {
    return null;
  }
  return url;
}

// Appends code and state to the redirect's query as written, so parameters
// already in it (the listener's own state) keep their exact form and order.
export function mockIdentityLocation(redirect, state, code) {
  const base = `http://127.0.0.1:${redirect.port || 80}${redirect.pathname}`;
  const query = redirect.search ? `${redirect.search}&` : "?";
  const added = [`code=${encodeURIComponent(code)}`];
  if (state !== null && state !== undefined) {
    added.push(`state=${encodeURIComponent(state)}`);
  }
  return `${base}${query}${added.join("&")}`;
}

function sendJson(response, status, value) {
  send(response, status, JSON.stringify(value), "application/json; charset=utf-8");
}

function readBody(request, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on("data", (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(Object.assign(new Error("body too large"), { status: 413 }));
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

async function readJsonObject(request) {
  const text = await readBody(request, maxReportBytes);
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw Object.assign(new Error("body is not JSON"), { status: 400 });
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    throw Object.assign(new Error("body must be a JSON object"), { status: 400 });
  }
  return value;
}

/**
 * Starts the server. Resolves once it listens.
 *
 * @param {object} [options]
 * @param {number} [options.port=0] 0 picks a free port.
 * @param {string} [options.host="127.0.0.1"] must be a 127.x.x.x address.
 * @param {number} [options.holdMs=0] initial hold for page requests.
 * @param {boolean} [options.down=false] initial down mode.
 * @param {string} [options.appDir] directory holding index.html and assets/.
 * @param {string} [options.sdkDir] directory of the page SDK, served at /sdk/.
 * @param {boolean} [options.printReports=false] print "REPORT <json>" lines.
 * @param {boolean} [options.logRequests=false] print "REQUEST <method> <url>" lines.
 * @param {{write(text: string): unknown}} [options.out=process.stdout]
 */
export async function startReferenceServer(options = {}) {
  const {
    port = 0,
    host = "127.0.0.1",
    appDir = defaultAppDir,
    sdkDir = defaultSdkDir,
    printReports = false,
    logRequests = false,
    out = process.stdout,
  } = options;
  if (!isLoopbackAddress(host)) {
    throw new Error(`refusing to listen on ${host}: only 127.x.x.x loopback addresses are allowed`);
  }

  const reports = [];
  const requests = [];
  const state = { holdMs: normaliseHoldMs(options.holdMs ?? 0), down: !!options.down };
  const sockets = new Set();
  const holds = new Set();
  const reportWaiters = new Set();
  // Name to path, filled only by the embedding code: the request names an
  // entry, it never becomes part of a path.
  const servedFiles = new Map();
  let closed = false;

  function addReport(report) {
    reports.push(report);
    if (printReports) {
      out.write(`REPORT ${JSON.stringify(report)}\n`);
    }
    for (const waiter of [...reportWaiters]) {
      waiter.check();
    }
  }

  // Waits for `ms`, or less if the client goes away or the server closes.
  function hold(request, ms) {
    return new Promise((resolve) => {
      const entry = {
        timer: setTimeout(() => finish(true), ms),
        cancel: () => finish(false),
      };
      function finish(completed) {
        clearTimeout(entry.timer);
        holds.delete(entry);
        request.socket.off("close", entry.cancel);
        resolve(completed);
      }
      holds.add(entry);
      request.socket.once("close", entry.cancel);
    });
  }

  async function handleControl(request, response, url) {
    const route = `${request.method} ${url.pathname}`;
    if (route === "POST /__report") {
      const report = await readJsonObject(request);
      addReport(report);
      sendJson(response, 200, { index: reports.length - 1 });
      return;
    }
    if (route === "POST /__upload") {
      let bytes = 0;
      for await (const part of request) {
        bytes += part.length;
      }
      sendJson(response, 200, { bytes });
      return;
    }
    if (request.method === "GET" && url.pathname.startsWith("/__files/")) {
      const file = servedFiles.get(url.pathname.slice("/__files/".length));
      if (!file) {
        send(response, 404, "not found\n");
        return;
      }
      const { size } = await stat(file);
      response.writeHead(200, {
        "content-type": "application/octet-stream",
        "content-length": size,
        "cache-control": "no-store",
      });
      createReadStream(file).on("error", () => response.destroy()).pipe(response);
      return;
    }
    if (route === "GET /__reports") {
      const since = Math.max(0, Math.floor(Number(url.searchParams.get("since")) || 0));
      sendJson(response, 200, reports.slice(since));
      return;
    }
    if (route === "GET /__control") {
      sendJson(response, 200, { ...state, reports: reports.length });
      return;
    }
    if (route === "POST /__control") {
      const change = await readJsonObject(request);
      let holdMs = state.holdMs;
      if (change.holdMs !== undefined) {
        try {
          holdMs = normaliseHoldMs(change.holdMs);
        } catch (error) {
          throw Object.assign(error, { status: 400 });
        }
      }
      if (change.down !== undefined && typeof change.down !== "boolean") {
        throw Object.assign(new Error("down must be a boolean"), { status: 400 });
      }
      state.holdMs = holdMs;
      if (change.down !== undefined) {
        state.down = change.down;
      }
      if (change.clearReports === true) {
        reports.length = 0;
      }
      sendJson(response, 200, { ...state, reports: reports.length });
      return;
    }
    send(response, 404, "not found\n");
  }

  async function servePage(request, response, url) {
    if (state.down) {
      request.socket.destroy();
      return;
    }
    if (state.holdMs > 0) {
      const completed = await hold(request, state.holdMs);
      if (!completed) {
        return;
      }
      if (state.down) {
        request.socket.destroy();
        return;
      }
    }
    if (request.method !== "GET" && request.method !== "HEAD") {
      send(response, 405, "method not allowed\n");
      return;
    }
    if (url.pathname === "/mock-identity") {
      const redirect = parseLoopbackRedirect(url.searchParams.get("redirect_uri"));
      if (!redirect) {
        send(response, 400, "redirect_uri must be http://127.0.0.1:<port>/<path>\n");
        return;
      }
      const location = mockIdentityLocation(redirect, url.searchParams.get("state"), randomBytes(16).toString("hex"));
      response.writeHead(302, { location, "content-type": "text/plain; charset=utf-8", "cache-control": "no-store" });
      response.end(request.method === "HEAD" ? undefined : `signed in; continue at ${location}\n`);
      return;
    }
    if (pageRoutes.includes(url.pathname)) {
      send(response, 200, await readFile(path.join(appDir, "index.html")), contentTypes[".html"]);
      return;
    }
    if (url.pathname === "/favicon.ico") {
      response.writeHead(204, { "cache-control": "no-store" });
      response.end();
      return;
    }
    const served = url.pathname.startsWith("/assets/") ? ["/assets/", assetsDir]
      : url.pathname.startsWith("/sdk/") ? ["/sdk/", path.resolve(sdkDir)] : null;
    if (served) {
      const file = resolveServedFile(url.pathname, ...served);
      if (file) {
        try {
          const data = await readFile(file);
          send(response, 200, data, contentTypes[path.extname(file)] || "application/octet-stream");
          return;
        } catch (error) {
          if (error.code !== "ENOENT" && error.code !== "EISDIR") {
            throw error;
          }
        }
      }
    }
    send(response, 404, "not found\n");
  }

  const assetsDir = path.resolve(appDir, "assets");

  // Maps "<prefix><relative path>" into dir; null for anything that would
  // leave it.
  function resolveServedFile(pathname, prefix, dir) {
    let relative;
    try {
      relative = decodeURIComponent(pathname.slice(prefix.length));
    } catch {
      return null;
    }
    if (relative.includes("\0")) {
      return null;
    }
    const file = path.resolve(dir, relative);
    return file.startsWith(dir + path.sep) ? file : null;
  }

  const server = http.createServer((request, response) => {
    let url;
    try {
      url = new URL(request.url, "http://127.0.0.1");
    } catch {
      send(response, 400, "bad request\n");
      return;
    }
    requests.push({ method: request.method, url: request.url, at: Date.now() });
    if (logRequests) {
      out.write(`REQUEST ${request.method} ${request.url}\n`);
    }
    const handler = url.pathname.startsWith("/__") ? handleControl : servePage;
    handler(request, response, url).catch((error) => {
      if (response.headersSent || response.destroyed) {
        response.destroy();
        return;
      }
      send(response, error.status || 500, `${error.message}\n`);
    });
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      resolve();
    });
  });
  const boundPort = server.address().port;
  const url = `http://${host}:${boundPort}`;

  return {
    url,
    port: boundPort,
    host,
    /** Reports in arrival order; the live array. */
    reports,
    /** Every request seen, { method, url, at }, in arrival order. */
    requests,
    setHold(ms) {
      state.holdMs = normaliseHoldMs(ms);
    },
    setDown(down) {
      state.down = !!down;
    },
    clearReports() {
      reports.length = 0;
    },
    /** Serves `file` at /__files/<name>; `name` is a plain file name. */
    serveFile(name, file) {
      if (!/^[A-Za-z0-9._-]+$/.test(name) || name.startsWith(".")) {
        throw new Error(`not a plain file name: ${JSON.stringify(name)}`);
      }
      servedFiles.set(name, path.resolve(file));
    },
    /**
     * Resolves with the first report at index >= `since` for which
     * `predicate(report)` is true; rejects after `timeoutMs`.
     */
    waitForReport(predicate, { timeoutMs = 10000, since = 0 } = {}) {
      return new Promise((resolve, reject) => {
        const waiter = {
          check() {
            for (let i = since; i < reports.length; i += 1) {
              if (predicate(reports[i])) {
                done();
                resolve(reports[i]);
                return;
              }
            }
          },
          fail(error) {
            done();
            reject(error);
          },
        };
        const timer = setTimeout(
          () => waiter.fail(new Error(`no matching report within ${timeoutMs} ms (${reports.length} reports; since ${since}: ${describeReports(reports.slice(since))})`)),
          timeoutMs,
        );
        function done() {
          clearTimeout(timer);
          reportWaiters.delete(waiter);
        }
        if (closed) {
          waiter.fail(new Error("server closed"));
          return;
        }
        reportWaiters.add(waiter);
        waiter.check();
      });
    },
    close() {
      if (closed) {
        return Promise.resolve();
      }
      closed = true;
      for (const waiter of [...reportWaiters]) {
        waiter.fail(new Error("server closed"));
      }
      for (const entry of [...holds]) {
        entry.cancel();
      }
      const done = new Promise((resolve) => server.close(() => resolve()));
      for (const socket of sockets) {
        socket.destroy();
      }
      return done;
    },
  };
}

function usage() {
  return "usage: node web/server/reference-server.mjs [--port N] [--host 127.0.0.1] [--hold-ms N] [--down] [--log-requests]\n";
}

export function parseArguments(argv) {
  const options = { port: 0, host: "127.0.0.1", holdMs: 0, down: false, logRequests: false };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) {
        throw new Error(`${arg} needs a value`);
      }
      i += 1;
      return argv[i];
    };
    if (arg === "--port") {
      const port = Number(value());
      if (!Number.isInteger(port) || port < 0 || port > 65535) {
        throw new Error("--port needs an integer from 0 to 65535");
      }
      options.port = port;
    } else if (arg === "--host") {
      options.host = value();
    } else if (arg === "--hold-ms") {
      options.holdMs = normaliseHoldMs(value());
    } else if (arg === "--down") {
      options.down = true;
    } else if (arg === "--log-requests") {
      options.logRequests = true;
    } else {
      throw new Error(`unknown argument ${arg}`);
    }
  }
  return options;
}

async function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`${error.message}\n${usage()}`);
    process.exit(2);
  }
  const server = await startReferenceServer({ ...options, printReports: true });
  process.stdout.write(`LISTENING ${server.url}\n`);
  const stop = () => {
    server.close().then(() => process.exit(0));
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  main().catch((error) => {
    process.stderr.write(`${error.stack || error}\n`);
    process.exit(1);
  });
}

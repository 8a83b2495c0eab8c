#!/usr/bin/env node
// Import through the real web view: the built Standalone on a virtual
// display, the reference page, and a file dropped onto the window by an X11
// drag from another program. Prints, for each file size,
//   - the page's read rate through "readDroppedFileChunk" (Base64 decode and
//     SHA-256 included), and the share of it spent waiting for the bridge;
//   - the same page fetching the same file from the loopback server (the
//     baseline, same hashing);
//   - peak resident memory of the plug-in's process and of its web-view
//     processes while the page reads, against their level just before the
//     drop: it must stay flat whatever the file size.
// Nothing is asserted. Not part of the test command.
//
//   VARNEL_BUILD_DIR=build node bench/run-import-bench.mjs [MiB ...]   (default 64 1024)

import { createHash, randomBytes } from "node:crypto";
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { startReferenceServer } from "../web/server/reference-server.mjs";
import { Harness, descendantPids, sleep, standalonePath } from "../tests/e2e/harness.mjs";
import { buildDragTool, startDrag } from "../tests/e2e/xdnd-tool.mjs";

const sizesMiB = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (sizesMiB.length === 0) {
  sizesMiB.push(64, 1024);
}
// Fetching a large file only repeats what a smaller one shows.
const fetchUpToMiB = 256;

function writeFile(file, mib) {
  const hash = createHash("sha256");
  const fd = openSync(file, "w");
  try {
    const block = randomBytes(1048576);
    for (let i = 0; i < mib; i += 1) {
      block.writeUInt32LE(i, 0);
      hash.update(block);
      writeSync(fd, block);
    }
  } finally {
    closeSync(fd);
  }
  return hash.digest("hex");
}

function rssKiB(pid) {
  try {
    const match = /^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

function commOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

// Samples the host's own RSS and the largest of its descendants' (the web
// content process) every 100 ms.
function memorySampler(hostPid) {
  const sample = () => {
    const children = descendantPids(hostPid).map((pid) => ({ pid, comm: commOf(pid), rss: rssKiB(pid) }));
    const web = children.reduce((best, c) => (c.rss > best.rss ? c : best), { rss: 0, comm: "" });
    return { host: rssKiB(hostPid), web: web.rss, webName: web.comm };
  };
  const state = { base: sample(), peak: { host: 0, web: 0 }, timer: null };
  state.timer = setInterval(() => {
    const now = sample();
    state.peak.host = Math.max(state.peak.host, now.host);
    state.peak.web = Math.max(state.peak.web, now.web);
    state.webName = now.webName || state.webName;
  }, 100);
  return {
    stop() {
      clearInterval(state.timer);
      return state;
    },
  };
}

const mib = (kib) => (kib / 1024).toFixed(0);
const rate = (bytes, ms) => (ms > 0 ? bytes / 1e6 / (ms / 1000) : NaN);

async function main() {
  const harness = new Harness({ name: "import-bench" });
  const work = mkdtempSync(path.join(tmpdir(), "varnel-import-bench-"));
  const server = await startReferenceServer({ port: 0 });
  try {
    const display = await harness.startDisplay({ width: 840, height: 600 });
    const tool = await buildDragTool(harness, work);
    console.log(`Import through the web view (${standalonePath})`);

    for (const size of sizesMiB) {
      const name = `bench-${size}.wav`;
      const file = path.join(work, name);
      const sha256 = writeFile(file, size);
      server.serveFile(name, file);

      const since = server.reports.length;
      const withFetch = size <= fetchUpToMiB;
      const app = harness.spawn(standalonePath, [], {
        env: { ...display.env, VARNEL_VST_URL: `${server.url}/vst${withFetch ? `?fetchFile=${name}` : ""}` },
        name: "Varnel",
      });
      try {
        await server.waitForReport((r) => r.kind === "health", { since, timeoutMs: 60000 });
        const fetched = withFetch
          ? await server.waitForReport((r) => r.kind === "import-fetch-read" || r.kind === "import-fetch-error", { since, timeoutMs: 600000 })
          : null;
        await sleep(1000);

        const sampler = memorySampler(app.pid);
        const drag = startDrag(harness, tool, display, [file], "topmost");
        await sleep(500);
        await drag.drop();
        const read = await server.waitForReport(
          (r) => r.kind === "import-file-read" || r.kind === "import-file-error",
          { since, timeoutMs: 1800000 },
        );
        const memory = sampler.stop();

        console.log(`\n${size} MiB file`);
        if (read.kind !== "import-file-read") {
          console.log(`  bridge read failed: ${read.message}`);
          continue;
        }
        const bytes = read.bytesRead;
        console.log(`  bridge read:  ${rate(bytes, read.ms).toFixed(1).padStart(7)} MB/s  (${read.ms} ms, ${read.chunks} chunks, ` +
          `${Math.round((100 * read.bridgeMs) / read.ms)}% waiting for the bridge; digest ${read.sha256 === sha256 ? "matches" : "DIFFERS"})`);
        if (fetched?.kind === "import-fetch-read") {
          const fetchRate = rate(fetched.bytesRead, fetched.ms);
          console.log(`  HTTP fetch:   ${fetchRate.toFixed(1).padStart(7)} MB/s  (${fetched.ms} ms; digest ${fetched.sha256 === sha256 ? "matches" : "DIFFERS"})`);
          console.log(`  bridge / fetch: ${(rate(bytes, read.ms) / fetchRate).toFixed(2)}`);
        } else if (fetched) {
          console.log(`  HTTP fetch failed: ${fetched.message}`);
        }
        console.log(`  RSS host:     ${mib(memory.base.host)} MiB before the drop, peak ${mib(memory.peak.host)} MiB while reading`);
        console.log(`  RSS web view: ${mib(memory.base.web)} MiB before the drop, peak ${mib(memory.peak.web)} MiB while reading (${memory.webName || "?"})`);
      } finally {
        await harness.killTree(app.pid);
        rmSync(file, { force: true });
      }
    }
  } finally {
    await server.close();
    await harness.cleanup();
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});

#!/usr/bin/env node
// Import and export through the real web view: the built Standalone on a
// virtual display and the reference page in its benchmark mode (?bench=1,
// web/app/assets/bench.js). Every arm runs a few times, alternating with its
// baseline, and every run is printed; the ratio compares the best of each.
//   - import: a file dropped onto the window by an X11 drag from another
//     program, read by the page through "readDroppedFileChunk", against the
//     same page fetching the same bytes from the loopback server; with the
//     peak resident memory of the plug-in's process and of its web-view
//     processes while the page reads, against their level before the drop;
//   - export: the page streaming bytes it made through the drag-out cache
//     ("beginCachedArtifactWrite" / "appendCachedArtifactChunk" /
//     "finishCachedArtifactWrite"), against the same page POSTing them to the
//     loopback server; each exported file is compared with the bytes byte for
//     byte.
// The timed part only moves bytes; what arrived is checked outside it.
// Nothing is asserted. Not part of the test command.
//
//   VARNEL_BUILD_DIR=build [EXPORT_CHUNK=bytes] node bench/run-transfer-bench.mjs [--runs N] [--bridge-only] [--export MiB] [import MiB ...]
//   (defaults: 3 runs, import 64 and 1024 MiB, export 64 MiB; --export 0 skips
//   the export, an import size of 0 the imports)

import { randomBytes } from "node:crypto";
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { startReferenceServer } from "../web/server/reference-server.mjs";
import { Harness, descendantPids, sleep, standalonePath } from "../tests/e2e/harness.mjs";
import { buildDragTool, startDrag } from "../tests/e2e/xdnd-tool.mjs";

const args = process.argv.slice(2);
let runs = 3;
let exportMiB = 64;
const importSizes = [];
let sizesGiven = false;
// Without the fetch arm, the memory figures are the bridge's alone.
let bridgeOnly = false;
for (let i = 0; i < args.length; i += 1) {
  if (args[i] === "--runs") {
    runs = Math.max(1, Number(args[(i += 1)]) || 3);
  } else if (args[i] === "--bridge-only") {
    bridgeOnly = true;
  } else if (args[i] === "--export") {
    exportMiB = Math.max(0, Number(args[(i += 1)]) || 0);
  } else {
    sizesGiven = true;
    if (Number(args[i]) > 0) {
      importSizes.push(Number(args[i]));
    }
  }
}
if (!sizesGiven) {
  importSizes.push(64, 1024);
}

// The page keeps the bytes it reads for the checksum only up to this size.
const checkUpToMiB = 256;

// The same sums as the page's (bench.js).
function checksum(buffers) {
  let a = 1;
  let b = 0;
  for (const buffer of buffers) {
    for (let i = 0; i < buffer.length; i += 1) {
      a = (a + buffer[i]) % 65521;
      b = (b + a) % 65521;
    }
  }
  return (b * 65536 + a) >>> 0;
}

function writeFile(file, mib) {
  const blocks = [];
  const fd = openSync(file, "w");
  try {
    const block = randomBytes(1048576);
    for (let i = 0; i < mib; i += 1) {
      block.writeUInt32LE(i, 0);
      writeSync(fd, block);
      if (mib <= checkUpToMiB) {
        blocks.push(Buffer.from(block));
      }
    }
  } finally {
    closeSync(fd);
  }
  return mib <= checkUpToMiB ? checksum(blocks) : null;
}

// The page's export bytes: xorshift32 from seed 1, little-endian words.
function exportBytes(mib) {
  const out = Buffer.alloc(mib * 1048576);
  let x = 1;
  for (let i = 0; i < out.length; i += 4) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out.writeUInt32LE(x >>> 0, i);
  }
  return out;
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

// Prints every run of two arms and the ratio of their best rates.
function printArms(reports, arm, baseline, label, baselineLabel, check) {
  const best = {};
  for (const r of reports) {
    const name = r.arm === arm ? label : r.arm === baseline ? baselineLabel : r.arm;
    if (r.error) {
      console.log(`  ${name} run ${r.run}: FAILED: ${r.error}`);
      continue;
    }
    const mbps = rate(r.bytes, r.ms);
    best[r.arm] = Math.max(best[r.arm] ?? 0, mbps);
    const native = r.native === undefined ? "" : r.native ? "; engine's own Base64" : "; Base64 in script";
    console.log(`  ${name} run ${r.run}: ${mbps.toFixed(1).padStart(7)} MB/s  (${Math.round(r.ms)} ms${check(r)}${native})`);
  }
  if (best[arm] && best[baseline]) {
    console.log(`  best ${label} / best ${baselineLabel}: ${(best[arm] / best[baseline]).toFixed(2)}` +
      `  (${best[arm].toFixed(1)} / ${best[baseline].toFixed(1)} MB/s)`);
  }
}

async function withStandalone(harness, display, server, query, body) {
  const since = server.reports.length;
  const app = harness.spawn(standalonePath, [], {
    env: { ...display.env, VARNEL_VST_URL: `${server.url}/vst?bench=1&runs=${runs}${query}${process.env.EXPORT_CHUNK ? `&exportChunk=${process.env.EXPORT_CHUNK}` : ""}` },
    name: "Varnel",
  });
  try {
    await server.waitForReport((r) => r.kind === "health", { since, timeoutMs: 60000 });
    return await body(app, since);
  } finally {
    await harness.killTree(app.pid);
  }
}

const runsSince = (server, since, prefix) =>
  server.reports.slice(since).filter((r) => r.kind === "bench-run" && r.arm.startsWith(prefix));

async function main() {
  const harness = new Harness({ name: "transfer-bench" });
  const work = mkdtempSync(path.join(tmpdir(), "varnel-transfer-bench-"));
  const server = await startReferenceServer({ port: 0 });
  try {
    const display = await harness.startDisplay({ width: 840, height: 600 });
    const tool = await buildDragTool(harness, work);
    console.log(`Transfers through the web view (${standalonePath}), ${runs} runs of each arm`);

    for (const size of importSizes) {
      const name = `bench-${size}.wav`;
      const file = path.join(work, name);
      const expected = writeFile(file, size);
      server.serveFile(name, file);
      try {
        await withStandalone(harness, display, server, bridgeOnly ? "" : `&fetchFile=${name}`, async (app, since) => {
          await sleep(1000);
          const sampler = memorySampler(app.pid);
          const drag = startDrag(harness, tool, display, [file], "topmost");
          await sleep(500);
          await drag.drop();
          await server.waitForReport((r) => r.kind === "bench-done" && r.arm === "import", { since, timeoutMs: 3600000 });
          const memory = sampler.stop();
          console.log(`\nimport, ${size} MiB file`);
          printArms(runsSince(server, since, "import-"), "import-bridge", "import-fetch", "bridge read", "HTTP fetch", (r) =>
            r.bytes !== size * 1048576 ? `; ${r.bytes} BYTES` : r.checksum === null ? "" : r.checksum === expected ? "; bytes match" : "; bytes DIFFER");
          console.log(`  RSS host:     ${mib(memory.base.host)} MiB before the drop, peak ${mib(memory.peak.host)} MiB while reading`);
          console.log(`  RSS web view: ${mib(memory.base.web)} MiB before the drop, peak ${mib(memory.peak.web)} MiB while reading (${memory.webName || "?"})`);
        });
      } finally {
        rmSync(file, { force: true });
      }
    }

    if (exportMiB > 0) {
      const bytes = exportBytes(exportMiB);
      await withStandalone(harness, display, server, `&exportMiB=${exportMiB}`, async (app, since) => {
        await server.waitForReport((r) => r.kind === "bench-done" && r.arm === "export", { since, timeoutMs: 3600000 });
        console.log(`\nexport, ${exportMiB} MiB made by the page`);
        printArms(runsSince(server, since, "export-"), "export-bridge", "export-post", "drag-out cache", "HTTP POST", (r) => {
          if (r.arm === "export-encode") {
            return "";
          }
          if (r.arm !== "export-bridge") {
            return r.bytes === bytes.length ? "" : `; ${r.bytes} BYTES`;
          }
          try {
            const same = readFileSync(r.path).equals(bytes);
            rmSync(r.path, { force: true });
            return same ? "; file matches" : "; file DIFFERS";
          } catch (error) {
            return `; file unreadable: ${error.message}`;
          }
        });
      });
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

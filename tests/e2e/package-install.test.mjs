// The Linux package as a new user meets it: scripts/package.sh makes the
// tarball from the build, it is unpacked in a fresh home, the bundle is copied
// into ~/.vst3 with the command its INSTALL.txt gives, and a VST3 host that
// looks only in its default folders finds it there and opens its editor on the
// app address given by VARNEL_VST_URL.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { startReferenceServer } from "../../web/server/reference-server.mjs";
import { buildDir, repoRoot, standalonePath, testHostPath, useHarness, vst3BundlePath } from "./harness.mjs";

const built = [testHostPath, vst3BundlePath, standalonePath].every((file) => existsSync(file));
const skip = built ? false : `no VST3, Standalone or test host build in ${buildDir}`;
// The bundle's folder for this machine, as JUCE names it.
const bundleArch = { x64: "x86_64", arm64: "aarch64" }[os.arch()] ?? os.arch();

describe("the Linux package", { skip }, () => {
  const harness = useHarness({ name: "package-install" });
  let scratch;
  let home;
  let tarball;
  let unpacked;
  let server;
  let display;

  before(async () => {
    scratch = realpathSync(mkdtempSync(path.join(os.tmpdir(), "varnel-package-")));
    home = path.join(scratch, "home");
    const made = execFileSync("bash", [path.join(repoRoot, "scripts/package.sh"), buildDir, path.join(scratch, "out")], {
      encoding: "utf8",
    });
    tarball = made.trim().split("\n").pop();
    unpacked = path.join(home, "Downloads", path.basename(tarball, ".tar.gz"));
    server = await startReferenceServer({ port: 0 });
    display = await harness.startDisplay({ width: 1280, height: 800 });
  });
  after(async () => {
    await server?.close();
    if (scratch) {
      rmSync(scratch, { recursive: true, force: true });
    }
  });

  test("holds the bundle, the Standalone and an INSTALL text", () => {
    assert.match(path.basename(tarball), /^Varnel-\d+\.\d+\.\d+-linux-[a-z0-9_]+\.tar\.gz$/);
    const top = path.basename(tarball, ".tar.gz");
    const entries = execFileSync("tar", ["-tzf", tarball], { encoding: "utf8" }).split("\n");
    for (const entry of [
      "INSTALL.txt",
      "Varnel",
      `Varnel.vst3/Contents/${bundleArch}-linux/Varnel.so`,
      "Varnel.vst3/Contents/Resources/moduleinfo.json",
    ]) {
      assert.ok(entries.includes(`${top}/${entry}`), `${entry} is not in ${entries.join(", ")}`);
    }
  });

  test("unpacked in a fresh home, a host finds it in ~/.vst3 and opens its editor", { timeout: 120000 }, async () => {
    const userEnv = { HOME: home, XDG_CONFIG_HOME: undefined, XDG_DATA_HOME: undefined, XDG_CACHE_HOME: undefined };
    execFileSync("mkdir", ["-p", path.dirname(unpacked)]);
    execFileSync("tar", ["-xzf", tarball, "-C", path.dirname(unpacked)]);

    // The user follows INSTALL.txt: its install command, run as written.
    const install = readFileSync(path.join(unpacked, "INSTALL.txt"), "utf8")
      .split("\n")
      .map((line) => line.trim())
      .find((line) => line.startsWith("mkdir -p ~/.vst3"));
    assert.ok(install, "INSTALL.txt gives no install command");
    assert.match(readFileSync(path.join(unpacked, "INSTALL.txt"), "utf8"), /VARNEL_VST_URL=/);
    execFileSync("bash", ["-c", install], { cwd: unpacked, env: { ...process.env, HOME: home } });
    const installed = path.join(home, ".vst3", "Varnel.vst3");
    assert.ok(existsSync(path.join(installed, `Contents/${bundleArch}-linux/Varnel.so`)), "the install command put no bundle in ~/.vst3");

    const since = server.reports.length;
    const app = harness.spawn(testHostPath, ["--installed", "--open-ms", "8000"], {
      env: { ...display.env, ...userEnv, VARNEL_VST_URL: `${server.url}/vst?selftest=1` },
      cwd: home,
      name: "varnel_test_host",
    });

    await app.waitForLine(new RegExp(`^\\[TestHost\\] found ${escape(installed)}/?$`), 30000, { stream: "stdout" });
    await app.waitForLine(new RegExp(`^\\[TestHost\\] loading Varnel FX from ${escape(installed)}/?$`), 30000, { stream: "stdout" });
    await app.waitForLine(/^\[TestHost\] editor opened \d+x\d+$/, 30000, { stream: "stdout" });

    // The editor's page reached the app address and the plug-in answered it.
    const done = await server.waitForReport((r) => r.kind === "selftest-done", { since, timeoutMs: 60000 });
    assert.deepEqual([done.calls, done.rejected, done.unanswered], [5, 0, 0]);
    const health = server.reports.slice(since).find((r) => r.kind === "health");
    assert.equal(health.result.hostKind, "vst3");

    await app.waitForLine(/^\[TestHost\] done$/, 30000, { stream: "stdout" });
    const { code, signal } = await app.exited;
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  });
});

function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

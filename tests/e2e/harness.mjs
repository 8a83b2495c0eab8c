// End-to-end harness: virtual X displays, spawned programs with captured
// output, screenshots, and cleanup that leaves no process behind.
//
// Why the process tracking is this thorough: the plug-in's web view runs in
// child processes (the "--juce-gtkwebkitfork-child" re-execution, then
// WebKitWebProcess and WebKitNetworkProcess). When the host dies, that child
// is reparented and spins forever, so killing the spawned pid or even its
// process group is not enough. Every process a Harness starts carries a
// private environment tag, runs in its own session, and is sampled with its
// descendants while it runs; cleanup kills the union of all three by pid,
// checking each pid's start time so a recycled pid is never hit.

import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export const repoRoot = path.resolve(here, "../..");

// VARNEL_BUILD_DIR picks another build tree, e.g. the sanitizer one.
export const buildDir = path.resolve(repoRoot, process.env.VARNEL_BUILD_DIR || "build");

export const standalonePath = path.join(buildDir, "plugin/Varnel_artefacts/RelWithDebInfo/Standalone/Varnel");

export const vst3BundlePath = path.join(buildDir, "plugin/Varnel_artefacts/RelWithDebInfo/VST3/Varnel.vst3");

export const testHostPath = path.join(buildDir, "tests/host/varnel_test_host_artefacts/RelWithDebInfo/varnel_test_host");

const ownerVariable = "VARNEL_E2E_OWNER";
const verbose = process.env.VARNEL_E2E_VERBOSE === "1";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Rejects with `what` timed out unless `promise` settles within `ms`. */
export function withTimeout(promise, ms, what = "operation") {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/** Polls `check` until it returns a truthy value; rejects after `timeoutMs`. */
export async function waitFor(check, { timeoutMs = 10000, intervalMs = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) {
      return value;
    }
    if (Date.now() >= deadline) {
      throw new Error(`${what} not met within ${timeoutMs} ms`);
    }
    await sleep(intervalMs);
  }
}

// --- /proc ------------------------------------------------------------------

/**
 * One process from /proc/<pid>/stat, or null if it is gone. The command name
 * may itself contain spaces and parentheses, so fields are read after the
 * last ")".
 */
export function readProcess(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return null;
  }
  const open = text.indexOf("(");
  const close = text.lastIndexOf(")");
  if (open < 0 || close < open) {
    return null;
  }
  const rest = text.slice(close + 2).split(" ");
  return {
    pid: Number(pid),
    comm: text.slice(open + 1, close),
    state: rest[0],
    ppid: Number(rest[1]),
    pgid: Number(rest[2]),
    sid: Number(rest[3]),
    startTime: rest[19],
  };
}

/** Every process currently in /proc. */
export function listProcesses() {
  const table = [];
  for (const name of readdirSync("/proc")) {
    if (/^\d+$/.test(name)) {
      const entry = readProcess(name);
      if (entry) {
        table.push(entry);
      }
    }
  }
  return table;
}

function childrenMap(table) {
  const children = new Map();
  for (const entry of table) {
    if (!children.has(entry.ppid)) {
      children.set(entry.ppid, []);
    }
    children.get(entry.ppid).push(entry);
  }
  return children;
}

/** Pids of all current descendants of `pid` (not `pid` itself). */
export function descendantPids(pid, table = listProcesses()) {
  const children = childrenMap(table);
  const found = [];
  const queue = [Number(pid)];
  const seen = new Set(queue);
  while (queue.length > 0) {
    for (const child of children.get(queue.shift()) || []) {
      if (!seen.has(child.pid)) {
        seen.add(child.pid);
        found.push(child.pid);
        queue.push(child.pid);
      }
    }
  }
  return found;
}

/** True while `pid` runs; a zombie counts as gone. With `startTime`, also checks it is the same process. */
export function isAlive(pid, startTime) {
  const entry = readProcess(pid);
  if (!entry || entry.state === "Z" || entry.state === "X") {
    return false;
  }
  return startTime === undefined || entry.startTime === startTime;
}

function readEnvironTag(pid) {
  try {
    const environ = readFileSync(`/proc/${pid}/environ`, "latin1");
    const prefix = `${ownerVariable}=`;
    for (const item of environ.split("\0")) {
      if (item.startsWith(prefix)) {
        return item.slice(prefix.length);
      }
    }
  } catch {
    // Gone, or unreadable: not ours to judge.
  }
  return null;
}

// This process and its ancestors must never be touched, whatever the tables say.
function protectedPids() {
  const pids = new Set([0, 1, 2, process.pid]);
  let entry = readProcess(process.pid);
  while (entry && entry.ppid > 0 && !pids.has(entry.ppid)) {
    pids.add(entry.ppid);
    entry = readProcess(entry.ppid);
  }
  return pids;
}

function signal(pid, name) {
  try {
    process.kill(pid, name);
    return true;
  } catch {
    return false;
  }
}

// --- spawned programs ---------------------------------------------------------

/** A program started by a Harness; output is captured line by line. */
export class TrackedProcess {
  constructor(harness, name, child) {
    this.harness = harness;
    this.name = name;
    this.child = child;
    this.pid = child.pid;
    /** Every output line: { stream: "stdout" | "stderr", text, at }. */
    this.lines = [];
    this.exitInfo = null;
    this.listeners = new Set();
    this.exited = new Promise((resolve) => {
      child.once("exit", (code, signalName) => {
        // Give buffered output a moment; a grandchild holding the pipes open
        // must not delay the exit notice indefinitely.
        setTimeout(() => {
          this.exitInfo = { code, signal: signalName };
          this.notify();
          resolve(this.exitInfo);
        }, 150);
      });
    });
    child.once("error", (error) => {
      this.exitInfo = { code: null, signal: null, error };
      this.notify();
    });
    for (const stream of ["stdout", "stderr"]) {
      if (child[stream]) {
        this.capture(stream, child[stream]);
      }
    }
  }

  capture(stream, readable) {
    let partial = "";
    readable.setEncoding("utf8");
    readable.on("data", (chunk) => {
      const parts = (partial + chunk).split("\n");
      partial = parts.pop();
      for (const text of parts) {
        this.addLine(stream, text.replace(/\r$/, ""));
      }
    });
    readable.on("end", () => {
      if (partial) {
        this.addLine(stream, partial);
        partial = "";
      }
    });
  }

  addLine(stream, text) {
    this.lines.push({ stream, text, at: Date.now() });
    if (verbose) {
      process.stderr.write(`[${this.name}:${this.pid} ${stream}] ${text}\n`);
    }
    this.notify();
  }

  notify() {
    for (const listener of [...this.listeners]) {
      listener();
    }
  }

  /** The captured text of one stream, or of both in arrival order. */
  output(stream) {
    return this.lines
      .filter((line) => !stream || line.stream === stream)
      .map((line) => line.text)
      .join("\n");
  }

  /**
   * Resolves with the first line (at index >= `since`) that matches `regex`,
   * as { stream, text, at, match, index }. Rejects after `timeoutMs`, or
   * as soon as the program has exited without printing such a line.
   */
  waitForLine(regex, timeoutMs = 10000, { stream, since = 0 } = {}) {
    return new Promise((resolve, reject) => {
      const check = () => {
        for (let i = since; i < this.lines.length; i += 1) {
          const line = this.lines[i];
          if (stream && line.stream !== stream) {
            continue;
          }
          regex.lastIndex = 0;
          const match = regex.exec(line.text);
          if (match) {
            finish();
            resolve({ ...line, match, index: i });
            return;
          }
        }
        if (this.exitInfo) {
          finish();
          reject(new Error(`${this.name} exited (${describeExit(this.exitInfo)}) without a line matching ${regex}\n${this.tail()}`));
        }
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`no line matching ${regex} from ${this.name} within ${timeoutMs} ms\n${this.tail()}`));
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        this.listeners.delete(check);
      };
      this.listeners.add(check);
      check();
    });
  }

  /** The last `count` output lines, for error messages. */
  tail(count = 20) {
    return this.lines.slice(-count).map((line) => `  ${line.stream}: ${line.text}`).join("\n");
  }

  /** Current descendants of this program. */
  descendants() {
    return descendantPids(this.pid);
  }

  /** The web view's content processes (WebKitWebProcess) among its descendants. */
  webContentProcesses() {
    return this.descendants().filter((pid) => readProcess(pid)?.comm.startsWith("WebKitWebProc"));
  }

  get running() {
    return this.exitInfo === null;
  }

  /** Sends `signalName` to this program only (not its children). */
  kill(signalName = "SIGTERM") {
    return signal(this.pid, signalName);
  }
}

function describeExit(info) {
  if (info.error) {
    return info.error.message;
  }
  return info.signal ? `signal ${info.signal}` : `code ${info.code}`;
}

// --- harness --------------------------------------------------------------------

const liveHarnesses = new Set();
let exitHooksInstalled = false;

// Last resort when the test process ends without running its hooks.
function installExitHooks() {
  if (exitHooksInstalled) {
    return;
  }
  exitHooksInstalled = true;
  process.on("exit", () => {
    for (const harness of liveHarnesses) {
      harness.killNow();
    }
  });
  for (const [name, number] of [["SIGINT", 2], ["SIGTERM", 15]]) {
    process.once(name, () => {
      for (const harness of liveHarnesses) {
        harness.killNow();
      }
      process.exit(128 + number);
    });
  }
}

export class Harness {
  constructor({ name = "e2e", sampleIntervalMs = 200 } = {}) {
    this.name = name;
    this.tag = `${name}-${randomUUID()}`;
    /** Spawned programs, in start order. */
    this.processes = [];
    /** Every pid ever attributed to this harness: pid -> { startTime, comm }. */
    this.known = new Map();
    this.sampler = setInterval(() => this.sample(), sampleIntervalMs);
    this.sampler.unref();
    // The plug-in keeps its web data (cookies, storage) under XDG_DATA_HOME:
    // each program gets a folder of its own in here, made when first used, so
    // a run neither writes into the user's nor finds an earlier run's.
    this.dataHomes = mkdtempSync(path.join(tmpdir(), `varnel-${name}-data-`));
    liveHarnesses.add(this);
    installExitHooks();
  }

  /**
   * Starts `command` in its own session and process group with stdout and
   * stderr captured. `env` is added to this process's environment; a key
   * set to undefined is removed from it. Unless `env` names XDG_DATA_HOME,
   * the program gets a private, empty one.
   */
  spawn(command, args = [], { env = {}, cwd = repoRoot, name = path.basename(command), stdio } = {}) {
    const dataHome = Object.hasOwn(env, "XDG_DATA_HOME") ? {} : { XDG_DATA_HOME: path.join(this.dataHomes, String(this.processes.length)) };
    const childEnv = { ...process.env, ...dataHome, ...env, [ownerVariable]: this.tag };
    for (const [key, value] of Object.entries(childEnv)) {
      if (value === undefined) {
        delete childEnv[key];
      }
    }
    const child = spawn(command, args, {
      cwd,
      env: childEnv,
      detached: true,
      stdio: stdio || ["ignore", "pipe", "pipe"],
    });
    const tracked = new TrackedProcess(this, name, child);
    this.processes.push(tracked);
    if (child.pid) {
      const entry = readProcess(child.pid);
      this.known.set(child.pid, { startTime: entry ? entry.startTime : undefined, comm: entry ? entry.comm : name });
    }
    return tracked;
  }

  /**
   * Runs `command` to completion; resolves with { code, signal, stdout, stderr }.
   * On time-out the program and its descendants are killed and the promise rejects.
   */
  async run(command, args = [], { env = {}, timeoutMs = 15000, name } = {}) {
    const tracked = this.spawn(command, args, { env, name });
    const spawnError = new Promise((_, reject) => tracked.child.once("error", reject));
    spawnError.catch(() => {});
    try {
      const info = await withTimeout(Promise.race([tracked.exited, spawnError]), timeoutMs, `${command} ${args.join(" ")}`);
      return { ...info, stdout: tracked.output("stdout"), stderr: tracked.output("stderr") };
    } catch (error) {
      await this.killTree(tracked.pid);
      throw error;
    }
  }

  /** Adds the current descendants of everything known to `known`. */
  sample(table = listProcesses()) {
    const byPid = new Map(table.map((entry) => [entry.pid, entry]));
    const roots = [];
    for (const [pid, info] of this.known) {
      const entry = byPid.get(pid);
      if (entry && (info.startTime === undefined || entry.startTime === info.startTime)) {
        roots.push(pid);
      }
    }
    const children = childrenMap(table);
    const queue = [...roots];
    while (queue.length > 0) {
      for (const child of children.get(queue.shift()) || []) {
        if (!this.known.has(child.pid)) {
          this.known.set(child.pid, { startTime: child.startTime, comm: child.comm });
          queue.push(child.pid);
        }
      }
    }
  }

  /**
   * Live processes that belong to this harness: sampled descendants still
   * running as the same process, members of the spawned programs' sessions,
   * and anything carrying this harness's environment tag.
   */
  ownedProcesses() {
    const table = listProcesses();
    this.sample(table);
    const byPid = new Map(table.map((entry) => [entry.pid, entry]));
    const protect = protectedPids();
    // A session or group named after a spawned pid is ours unless that pid
    // now belongs to another process: the kernel does not hand out a pid
    // again while a session or group of that id still has members.
    const sessions = new Set();
    for (const spawned of this.processes) {
      const now = byPid.get(spawned.pid);
      const info = this.known.get(spawned.pid);
      if (spawned.pid && (!now || !info || now.startTime === info.startTime)) {
        sessions.add(spawned.pid);
      }
    }
    const owned = new Map();
    for (const entry of table) {
      if (protect.has(entry.pid) || entry.state === "Z" || entry.state === "X") {
        continue;
      }
      const info = this.known.get(entry.pid);
      const sampled = info && (info.startTime === undefined || info.startTime === entry.startTime);
      const sameSession = sessions.has(entry.sid) || sessions.has(entry.pgid);
      if (sampled || sameSession || readEnvironTag(entry.pid) === this.tag) {
        owned.set(entry.pid, entry);
        if (!info) {
          this.known.set(entry.pid, { startTime: entry.startTime, comm: entry.comm });
        }
      }
    }
    return [...owned.values()];
  }

  /** Pids of live processes that belong to this harness. */
  ownedPids() {
    return this.ownedProcesses().map((entry) => entry.pid);
  }

  /**
   * Kills `pid` and all its current and sampled descendants: SIGTERM, then
   * SIGKILL after `graceMs`. Resolves with { killed, survivors }.
   */
  async killTree(pid, { graceMs = 2000 } = {}) {
    const collect = () => {
      this.sample();
      const targets = new Map();
      const rootInfo = this.known.get(pid);
      if (isAlive(pid, rootInfo?.startTime)) {
        targets.set(pid, rootInfo?.startTime);
      }
      for (const p of descendantPids(pid)) {
        targets.set(p, this.known.get(p)?.startTime);
      }
      return targets;
    };
    return this.terminate(collect, graceMs);
  }

  // TERM everything `collect` finds, wait up to `graceMs`, then KILL what
  // is left plus anything `collect` finds anew (a dying program may still
  // start something).
  async terminate(collect, graceMs) {
    const protect = protectedPids();
    const targets = new Map();
    const gather = () => {
      for (const [p, startTime] of collect()) {
        if (!protect.has(p)) {
          targets.set(p, startTime);
        }
      }
    };
    const alive = () => [...targets].filter(([p, startTime]) => isAlive(p, startTime));
    const waitUntilGone = async (ms) => {
      const deadline = Date.now() + ms;
      while (alive().length > 0 && Date.now() < deadline) {
        await sleep(50);
      }
    };
    gather();
    for (const [p] of alive()) {
      signal(p, "SIGTERM");
    }
    await waitUntilGone(graceMs);
    gather();
    for (const [p] of alive()) {
      signal(p, "SIGKILL");
    }
    await waitUntilGone(3000);
    gather();
    for (const [p] of alive()) {
      signal(p, "SIGKILL");
    }
    await waitUntilGone(1000);
    return { killed: [...targets.keys()], survivors: alive().map(([p]) => p) };
  }

  /**
   * Ends every process this harness started, with all their descendants.
   * Resolves with { killed, survivors } (pids); survivors should be empty.
   */
  async cleanup({ graceMs = 2000 } = {}) {
    clearInterval(this.sampler);
    const collect = () => new Map(this.ownedProcesses().map((entry) => [entry.pid, entry.startTime]));
    const result = await this.terminate(collect, graceMs);
    this.removeDataHomes();
    liveHarnesses.delete(this);
    return result;
  }

  removeDataHomes() {
    try {
      rmSync(this.dataHomes, { recursive: true, force: true });
    } catch (error) {
      process.stderr.write(`could not remove ${this.dataHomes}: ${error.message}\n`);
    }
  }

  /** Synchronous SIGKILL of everything owned, for process exit. */
  killNow() {
    try {
      for (const entry of this.ownedProcesses()) {
        signal(entry.pid, "SIGKILL");
      }
    } catch {
      // Exiting anyway.
    }
    this.removeDataHomes();
  }

  /**
   * Starts Xvfb on a free display (Xvfb picks it and reports it through
   * -displayfd once it accepts clients) and, by default, a window manager:
   * without one, JUCE's X code fails on window-manager atoms a bare server
   * has not created.
   */
  async startDisplay(options = {}) {
    // A display number freed a moment ago can lose its socket to the old
    // server's exit after the new server took it; a fresh server then works.
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.startDisplayOnce(options);
      } catch (error) {
        if (attempt >= 3 || !/can't open display|cannot open display/i.test(String(error && error.message))) {
          throw error;
        }
      }
    }
  }

  async startDisplayOnce({ width = 1280, height = 800, depth = 24, windowManager = true, timeoutMs = 15000 } = {}) {
    const xvfb = this.spawn(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", `${width}x${height}x${depth}`, "-nolisten", "tcp"],
      { name: "Xvfb", stdio: ["ignore", "pipe", "pipe", "pipe"] },
    );
    const number = await withTimeout(
      new Promise((resolve, reject) => {
        let text = "";
        const fd = xvfb.child.stdio[3];
        fd.setEncoding("utf8");
        fd.on("data", (chunk) => {
          text += chunk;
          const match = /^(\d+)\n/.exec(text);
          if (match) {
            resolve(Number(match[1]));
          }
        });
        xvfb.exited.then((info) => reject(new Error(`Xvfb exited (${describeExit(info)})\n${xvfb.tail()}`)));
        xvfb.child.once("error", reject);
      }),
      timeoutMs,
      "Xvfb start",
    );
    const display = new Display(this, number, xvfb, { width, height });
    if (windowManager) {
      display.windowManager = this.spawn("matchbox-window-manager", ["-use_titlebar", "no"], {
        env: display.env,
        name: "matchbox",
      });
      await waitFor(
        async () => {
          if (!display.windowManager.running) {
            await display.close();
            throw new Error(`matchbox-window-manager exited\n${display.windowManager.tail()}`);
          }
          const result = await this.run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], {
            env: display.env,
            timeoutMs: 5000,
          });
          return result.code === 0 && /window id/.test(result.stdout);
        },
        { timeoutMs, intervalMs: 100, what: "window manager on " + display.name },
      );
    }
    return display;
  }
}

/** A running Xvfb display. */
export class Display {
  constructor(harness, number, xvfb, { width, height }) {
    this.harness = harness;
    this.number = number;
    this.name = `:${number}`;
    this.xvfb = xvfb;
    this.width = width;
    this.height = height;
    this.windowManager = null;
    this.env = { DISPLAY: this.name };
  }

  /** Writes a PNG of the whole screen to `file`; resolves with `file`. */
  async screenshot(file, { timeoutMs = 15000 } = {}) {
    const result = await this.harness.run("import", ["-display", this.name, "-window", "root", file], {
      timeoutMs,
      name: "import",
    });
    if (result.code !== 0 || !existsSync(file)) {
      throw new Error(`screenshot of ${this.name} failed (code ${result.code}): ${result.stderr}`);
    }
    return file;
  }

  /** Kills the server and window manager (cleanup does this too). */
  async close() {
    if (this.windowManager) {
      await this.harness.killTree(this.windowManager.pid);
    }
    await this.harness.killTree(this.xvfb.pid);
  }
}

/**
 * Size and colour statistics of an image, each channel mean and standard
 * deviation scaled to 0..1: { width, height, mean, stddev }.
 */
export async function imageStats(harness, file) {
  const result = await harness.run(
    "identify",
    ["-format", "%w %h %[fx:mean] %[fx:standard_deviation]", file],
    { timeoutMs: 15000, name: "identify" },
  );
  const [width, height, mean, stddev] = result.stdout.trim().split(/\s+/).map(Number);
  if (result.code !== 0 || !Number.isFinite(width)) {
    throw new Error(`identify ${file} failed: ${result.stderr || result.stdout}`);
  }
  return { width, height, mean, stddev };
}

/** The colour of one pixel as [r, g, b] in 0..255. */
export async function pixelColor(harness, file, x, y) {
  const channel = (c) => `%[fx:int(255*p{${x},${y}}.${c}+0.5)]`;
  const result = await harness.run("identify", ["-format", `${channel("r")} ${channel("g")} ${channel("b")}`, file], {
    timeoutMs: 15000,
    name: "identify",
  });
  const rgb = result.stdout.trim().split(/\s+/).map(Number);
  if (result.code !== 0 || rgb.length !== 3 || !rgb.every(Number.isFinite)) {
    throw new Error(`no pixel at ${x},${y} of ${file}: ${result.stderr || result.stdout}`);
  }
  return rgb;
}

/**
 * A Harness whose cleanup runs in the current test file's `after` hook, so
 * it happens however the tests end; leftover processes fail the file.
 */
export function useHarness(options) {
  const harness = new Harness(options);
  after(async () => {
    const { survivors } = await harness.cleanup();
    if (survivors.length > 0) {
      throw new Error(`processes survived cleanup: ${survivors.join(", ")}`);
    }
  });
  return harness;
}

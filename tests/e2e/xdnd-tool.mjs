// Builds and drives tools/xdnd-drag.c, an X11 file drag from another
// application, for the import tests and benchmarks.

import path from "node:path";

import { repoRoot } from "./harness.mjs";

/** Compiles the drag tool into `dir`; resolves with its path. */
export async function buildDragTool(harness, dir) {
  const tool = path.join(dir, "xdnd-drag");
  const built = await harness.run(
    "cc",
    ["-O2", "-o", tool, path.join(repoRoot, "tests/e2e/tools/xdnd-drag.c"), "-lX11", "-lXtst"],
    { timeoutMs: 60000 },
  );
  if (built.code !== 0) {
    throw new Error(`building the drag tool failed:\n${built.stderr}`);
  }
  return tool;
}

/**
 * Starts a drag of `files` from the screen's corner to its middle, where it
 * hovers until `drop()` or `leave()`; `target` is "deepest" (the innermost
 * window that takes drags, such as the web view's own) or "topmost". With
 * `text`, the drag offers that text instead of files (see the tool's --text).
 */
export function startDrag(harness, tool, display, files, target, { text } = {}) {
  const dragger = harness.spawn(
    tool,
    ["--from", "5,5", "--to", `${Math.floor(display.width / 2)},${Math.floor(display.height / 2)}`, "--steps", "12",
      "--target", target, "--wait-stdin", ...(text === undefined ? files : ["--text", text])],
    { env: display.env, name: "xdnd-drag", stdio: ["pipe", "pipe", "pipe"] },
  );
  const finish = async (word) => {
    dragger.child.stdin.end(`${word}\n`);
    const info = await dragger.exited;
    return { code: info.code, output: dragger.output("stdout") };
  };
  return { tool: dragger, drop: () => finish("drop"), leave: () => finish("leave"), backOnOuterWindow: () => backOnOuterWindow(dragger) };
}

/**
 * Resolves once the drag is back over a window it left before: coming in from
 * the corner it passes the plug-in's window and then the web view, and when
 * the catcher takes the web view's place the pointer is over the plug-in's
 * window again. Any earlier "leave" (the one on the way in) proves nothing, and
 * a drop sent before this would go to the web view's hidden window.
 */
function backOnOuterWindow(dragger, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const check = () => {
      const left = new Set();
      for (const { text } of dragger.lines.filter((l) => l.stream === "stdout")) {
        const leave = /^leave (0x[0-9a-f]+)/.exec(text);
        if (leave) left.add(leave[1]);
        const target = /^target (0x[0-9a-f]+)/.exec(text);
        if (target && left.has(target[1])) return resolve(target[1]);
      }
      if (Date.now() - started > timeoutMs) {
        return reject(new Error(`the drag never came back over the plug-in's window:\n${dragger.output("stdout")}`));
      }
      setTimeout(check, 25);
    };
    check();
  });
}

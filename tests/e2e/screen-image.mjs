// Reading the plug-in's screen from screenshots: its brand colour, the logo
// and the offline page's Retry button, text drawn in a region. For checks of
// what only shows on screen (a page never drawn, a button that is not there).

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";

import { sleep } from "./harness.mjs";

// The brand orange of the overlay's logo and of the offline page's button.
const brandOrange = [0xff, 0x57, 0x33];

/** Decodes a screenshot into { width, height, data } (RGB bytes) through a PPM copy. */
export async function readImage(harness, file) {
  const ppm = file.replace(/\.png$/, "") + ".ppm";
  const result = await harness.run("convert", [file, "-depth", "8", ppm], { timeoutMs: 15000, name: "convert" });
  assert.equal(result.code, 0, `convert ${file} failed: ${result.stderr}`);
  const bytes = readFileSync(ppm);
  // "P6 <width> <height> <maxval>" separated by single white-space characters.
  const header = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(bytes.subarray(0, 64).toString("latin1"));
  assert.ok(header && header[3] === "255", `unexpected image header in ${ppm}`);
  const width = Number(header[1]);
  const height = Number(header[2]);
  return { width, height, data: bytes.subarray(header[0].length) };
}

function rgbAt(image, x, y) {
  const i = 3 * (y * image.width + x);
  return [image.data[i], image.data[i + 1], image.data[i + 2]];
}

// Anti-aliased edges are lighter or darker; the window chrome's own orange
// (the minimise glyph) is far enough off not to match.
function isBrandOrange([r, g, b]) {
  return Math.abs(r - brandOrange[0]) <= 20 && Math.abs(g - brandOrange[1]) <= 30 && Math.abs(b - brandOrange[2]) <= 30;
}

/** Bounding box of every brand-orange pixel, or null when there is none. */
export function orangeBounds(image) {
  let box = null;
  for (let y = 0; y < image.height; y += 1) {
    for (let x = 0; x < image.width; x += 1) {
      if (isBrandOrange(rgbAt(image, x, y))) {
        box = box
          ? { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x), bottom: Math.max(box.bottom, y) }
          : { left: x, top: y, right: x, bottom: y };
      }
    }
  }
  return box && { ...box, centerX: (box.left + box.right) / 2, centerY: (box.top + box.bottom) / 2 };
}

/**
 * The largest 8-connected patch of brand orange, as a bounding box with its
 * pixel count: on the offline page that is the Retry button (the logo bars
 * and the coloured word are far smaller).
 */
export function largestOrangePatch(image) {
  const { width, height } = image;
  const seen = new Uint8Array(width * height);
  let best = null;
  for (let start = 0; start < width * height; start += 1) {
    if (seen[start] || !isBrandOrange(rgbAt(image, start % width, Math.floor(start / width)))) {
      continue;
    }
    seen[start] = 1;
    const stack = [start];
    const patch = { left: width, top: height, right: 0, bottom: 0, pixels: 0 };
    while (stack.length > 0) {
      const p = stack.pop();
      const x = p % width;
      const y = Math.floor(p / width);
      patch.pixels += 1;
      patch.left = Math.min(patch.left, x);
      patch.right = Math.max(patch.right, x);
      patch.top = Math.min(patch.top, y);
      patch.bottom = Math.max(patch.bottom, y);
      for (let dy = -1; dy <= 1; dy += 1) {
        for (let dx = -1; dx <= 1; dx += 1) {
          const nx = x + dx;
          const ny = y + dy;
          const q = ny * width + nx;
          if (nx >= 0 && ny >= 0 && nx < width && ny < height && !seen[q] && isBrandOrange(rgbAt(image, nx, ny))) {
            seen[q] = 1;
            stack.push(q);
          }
        }
      }
    }
    if (!best || patch.pixels > best.pixels) {
      best = patch;
    }
  }
  return best;
}

/**
 * Light (text-coloured) pixels in a rectangle, and how many separate runs of
 * rows hold any: each drawn text line makes one run.
 */
export function lightPixels(image, { left, top, right, bottom }) {
  let count = 0;
  let lines = 0;
  let previousRowLit = false;
  for (let y = Math.max(0, top); y < Math.min(image.height, bottom); y += 1) {
    let rowLit = false;
    for (let x = Math.max(0, left); x < Math.min(image.width, right); x += 1) {
      if (Math.max(...rgbAt(image, x, y)) > 100) {
        count += 1;
        rowLit = true;
      }
    }
    if (rowLit && !previousRowLit) {
      lines += 1;
    }
    previousRowLit = rowLit;
  }
  return { count, lines };
}

/**
 * Screenshots the display until the offline page's Retry button shows (the
 * web view paints a moment after it reports the load); resolves with the
 * button's centre { x, y }, or fails after `timeoutMs`.
 */
export async function findRetryButton(display, shotsDir, { timeoutMs = 10000, name = "offline" } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (let attempt = 0; Date.now() < deadline; attempt += 1) {
    const image = await readImage(display.harness, await display.screenshot(path.join(shotsDir, `${name}-${attempt}.png`)));
    const patch = largestOrangePatch(image);
    // A button is a solid block tens of pixels each way; the logo bars are a few pixels wide.
    if (patch && patch.right - patch.left >= 50 && patch.bottom - patch.top >= 30 && patch.pixels >= 1500) {
      return { x: Math.round((patch.left + patch.right) / 2), y: Math.round((patch.top + patch.bottom) / 2) };
    }
    await sleep(500);
  }
  assert.fail("no Retry button on screen: the offline page is not shown");
}

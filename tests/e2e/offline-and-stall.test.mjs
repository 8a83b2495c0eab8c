// What the user sees when the hosted app cannot be reached or does not
// answer: the offline page with a Retry link that really brings the app back,
// and the loading overlay that, once the load stalls, lifts the logo and
// explains the wait. Checked on screenshots of the built Standalone, because
// the faults here (a link that goes nowhere, texts never drawn, a logo left
// in place) are visible only on screen. Skipped until the Standalone is built.

import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { sleep, standalonePath } from "./harness.mjs";
import { useStandaloneFixture } from "./standalone-fixture.mjs";

const skip = existsSync(standalonePath) ? false : `no Standalone build at ${standalonePath}`;

// The brand orange of the overlay's logo and of the offline page's button.
const brandOrange = [0xff, 0x57, 0x33];

// --- screenshot analysis --------------------------------------------------------

/** Decodes a screenshot into { width, height, data } (RGB bytes) through a PPM copy. */
async function readImage(harness, file) {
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
function orangeBounds(image) {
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
function largestOrangePatch(image) {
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
function lightPixels(image, { left, top, right, bottom }) {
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

// --- tests ----------------------------------------------------------------------------

describe("Standalone plug-in when the hosted app is unreachable or stalls", { skip }, () => {
  const standalone = useStandaloneFixture({ name: "offline-stall" });
  const { harness, launch, stop } = standalone;

  test("the offline page's Retry button, clicked once the server is back, loads the hosted app", { timeout: 120000 }, async () => {
    standalone.server.setDown(true);
    const app = launch();
    try {
      const started = await app.waitForLine(/^\[VarnelVST\] WebView goToHostedUrl: (\S+)$/, 20000);
      const target = started.match[1];
      await app.waitForLine(/^\[VarnelVST\] WebView offlineFallbackFinished: data:text\/html/, 30000);

      // The web view paints a moment after it reports the load: look until the button shows.
      let button = null;
      const deadline = Date.now() + 10000;
      for (let attempt = 0; !button && Date.now() < deadline; attempt += 1) {
        const image = await readImage(harness, await standalone.display.screenshot(path.join(standalone.shots, `offline-${attempt}.png`)));
        const patch = largestOrangePatch(image);
        // A button is a solid block tens of pixels each way; the logo bars are a few pixels wide.
        if (patch && patch.right - patch.left >= 50 && patch.bottom - patch.top >= 30 && patch.pixels >= 1500) {
          button = patch;
        } else {
          await sleep(500);
        }
      }
      assert.ok(button, "no Retry button on screen: the offline page is not shown");

      standalone.server.setDown(false);
      const linesBefore = app.lines.length;
      const reportsBefore = standalone.server.reports.length;
      const x = Math.round((button.left + button.right) / 2);
      const y = Math.round((button.top + button.bottom) / 2);
      const click = await harness.run("xdotool", ["mousemove", String(x), String(y), "click", "1"], {
        env: standalone.display.env,
        timeoutMs: 10000,
      });
      assert.equal(click.code, 0, `xdotool failed: ${click.stderr}`);

      // Retry leads back to exactly the URL that failed, as a new hosted load.
      const retried = await app.waitForLine(/^\[VarnelVST\] WebView pageAboutToLoad: (\S+)$/, 15000, { since: linesBefore });
      assert.equal(retried.match[1], target);
      await app.waitForLine(/^\[VarnelVST\] WebView hostedPageFinished: /, 20000, { since: retried.index });

      // The app's own page runs, with the bridge answering it.
      const page = await standalone.server.waitForReport((r) => r.kind === "page", { since: reportsBefore, timeoutMs: 30000 });
      assert.equal(page.bridge, true);
      const health = await standalone.server.waitForReport((r) => r.kind === "health", { since: reportsBefore, timeoutMs: 30000 });
      assert.equal(health.result.ok, true);
    } finally {
      await stop(app);
    }
  });

  test("a stalled load lifts the overlay's logo by 96 px and draws the waiting texts below it", { timeout: 90000 }, async () => {
    standalone.server.setHold(60000);
    const app = launch();
    try {
      // The overlay's stall clock restarts with each hosted navigation; the
      // engine's own pageAboutToLoad is the last one before the page stalls.
      const shown = await app.waitForLine(/^\[VarnelVST\] WebView pageAboutToLoad: http:/, 20000);
      const sinceShown = () => Date.now() - shown.at;

      await sleep(3000 - sinceShown());
      const early = await readImage(harness, await standalone.display.screenshot(path.join(standalone.shots, "stall-early.png")));
      assert.ok(sinceShown() < 5500, `the early screenshot took until ${sinceShown()} ms, too close to the stall`);

      const earlyLogo = orangeBounds(early);
      assert.ok(earlyLogo, "no logo on the overlay");
      // The band below the logo and its version label, clear of the window's corners.
      const band = (logo) => ({
        left: Math.round(logo.centerX - 360),
        right: Math.round(logo.centerX + 360),
        top: Math.round(logo.centerY + 80),
        bottom: Math.round(logo.centerY + 240),
      });
      const earlyText = lightPixels(early, band(earlyLogo));
      assert.ok(earlyText.count < 20, `text below the logo before the stall: ${earlyText.count} light pixels`);

      // The overlay repaints once a second, so allow a few looks before the 10 s fallback.
      await sleep(7500 - sinceShown());
      let late;
      let lateLogo;
      let lateText;
      for (let attempt = 0; ; attempt += 1) {
        late = await readImage(harness, await standalone.display.screenshot(path.join(standalone.shots, `stall-late-${attempt}.png`)));
        lateLogo = orangeBounds(late);
        lateText = lateLogo && lightPixels(late, band(lateLogo));
        if ((lateText && lateText.lines >= 3) || sinceShown() > 8800) {
          break;
        }
        await sleep(300);
      }
      assert.doesNotMatch(app.output("stderr"), /offlineFallbackLoading/, "the offline page replaced the overlay before the check");

      assert.ok(lateLogo, "no logo on the stalled overlay");
      const rise = earlyLogo.centerY - lateLogo.centerY;
      assert.ok(Math.abs(rise - 96) <= 3, `the logo moved up by ${rise} px`);
      assert.ok(Math.abs(earlyLogo.centerX - lateLogo.centerX) <= 2, "the logo moved sideways");
      // Title, wait line and status: at least three separate lines of text.
      assert.ok(lateText.count > 400 && lateText.lines >= 3, `stall texts missing: ${JSON.stringify(lateText)}`);
    } finally {
      await stop(app);
    }
  });
});

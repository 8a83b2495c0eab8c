// What the user sees when the hosted app cannot be reached or does not
// answer: the offline page with a Retry link that really brings the app back,
// and the loading overlay that, once the load stalls, lifts the logo and
// explains the wait. Checked on screenshots of the built Standalone, because
// the faults here (a link that goes nowhere, texts never drawn, a logo left
// in place) are visible only on screen. Skipped until the Standalone is built.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { sleep, standalonePath } from "./harness.mjs";
import { findRetryButton, lightPixels, orangeBounds, readImage } from "./screen-image.mjs";
import { useStandaloneFixture } from "./standalone-fixture.mjs";

const skip = existsSync(standalonePath) ? false : `no Standalone build at ${standalonePath}`;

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

      const { x, y } = await findRetryButton(standalone.display, standalone.shots);

      standalone.server.setDown(false);
      const linesBefore = app.lines.length;
      const reportsBefore = standalone.server.reports.length;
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

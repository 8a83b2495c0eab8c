// Takes the README's screenshots of the Standalone plug-in on a virtual
// display: the loading overlay once the page stalls, the reference page, and
// the offline page. Usage: node scripts/take-screenshots.mjs [outputDir]
import path from "node:path";

import { startReferenceServer } from "../web/server/reference-server.mjs";
import { Harness, repoRoot, sleep, standalonePath } from "../tests/e2e/harness.mjs";

const out = path.resolve(process.argv[2] || path.join(repoRoot, "docs/images"));
const harness = new Harness({ name: "screenshots" });
const server = await startReferenceServer({ port: 0 });

try {
  // Without a window manager the Standalone window keeps its own size.
  const display = await harness.startDisplay({ width: 900, height: 760, windowManager: false });

  const shoot = async (name, { hold = 0, down = false, query = "", waitFor, delayMs = 0 }) => {
    server.setHold(hold);
    server.setDown(down);
    const app = harness.spawn(standalonePath, [], {
      env: { ...display.env, VARNEL_VST_URL: `${server.url}/vst${query}` },
      name: "Varnel",
    });
    try {
      await app.waitForLine(waitFor, 30000);
      await sleep(delayMs);
      const file = path.join(out, `${name}.png`);
      await display.screenshot(file);
      console.log(`wrote ${file}`);
    } finally {
      await harness.killTree(app.pid);
    }
  };

  await shoot("loading-overlay", { hold: 60000, waitFor: /WebView goToHostedUrl/, delayMs: 7500 });
  await shoot("reference-page", { waitFor: /WebView hostedPageFinished/, delayMs: 1500 });
  await shoot("offline-page", { down: true, waitFor: /WebView offlineFallbackFinished/, delayMs: 1000 });
} finally {
  await server.close();
  await harness.cleanup();
}

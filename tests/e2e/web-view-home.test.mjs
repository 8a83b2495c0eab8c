// The web view as the page's home, in the built Standalone on the reference
// page: what the page stores (a cookie with a year's max-age, a localStorage
// item, an IndexedDB record, all with text that is not ASCII) is there when
// the plug-in starts again, two plug-ins at once each keep theirs, a data
// folder that cannot be used still gives the page, and VARNEL_WEB_INSPECTOR
// opens the web inspector. Each test gives the plug-in a data folder of its
// own through XDG_DATA_HOME. Skipped until the Standalone is built.

import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { sleep, standalonePath, waitFor } from "./harness.mjs";
import { useStandaloneFixture } from "./standalone-fixture.mjs";

const skip = existsSync(standalonePath) ? false : `no Standalone build at ${standalonePath}`;

describe("the web view as the page's home", { skip }, () => {
  const standalone = useStandaloneFixture({ name: "web-view-home", width: 1280, height: 800 });
  const { harness, launch, quit } = standalone;

  // The page's report of `kind` for the home key `key`.
  const homeReport = (since, kind, key) =>
    standalone.server.waitForReport((r) => r.kind === kind && r.key === key, { since, timeoutMs: 45000 });

  // What a page found in each store, as name -> value.
  function storedValues({ found }) {
    const values = (records = {}) => Object.fromEntries(Object.entries(records).map(([name, record]) => [name, record.value]));
    return { cookies: found.cookies, localStorage: found.localStorage, indexedDB: values(found.indexedDB) };
  }

  // The same values in every store: what the pages that wrote them stored.
  function inEveryStore(writtenReports) {
    const values = Object.fromEntries(writtenReports.map((written) => [written.name, written.value]));
    return { cookies: values, localStorage: values, indexedDB: values };
  }

  // Starts the plug-in with `key` on `dataHome`; resolves once its page has
  // reported what it found and stored its own.
  async function storeAndFind(key, dataHome) {
    const since = standalone.server.reports.length;
    const app = launch(`?home=1&homeKey=${key}`, { env: { XDG_DATA_HOME: dataHome } });
    const found = await homeReport(since, "home-found", key);
    assert.deepEqual(found.errors, {}, `${key}: reading failed`);
    const written = await homeReport(since, "home-written", key);
    assert.deepEqual(written.errors, {}, `${key}: storing failed`);
    assert.match(written.value, /^\w+ · café Ærø 日本語 한국어 🎛️😀$/u);
    return { app, stored: storedValues(found), written };
  }

  test("a cookie, a localStorage item and an IndexedDB record the page stores are there when the plug-in starts again", { timeout: 120000 }, async () => {
    const dataHome = standalone.temporaryDir("data");
    const before = harness.ownedPids();
    const first = await storeAndFind("first", dataHome);
    assert.deepEqual(first.stored, inEveryStore([]), "a new data folder held data");
    await quit(first.app, before);
    // WebKit's cookie store, in the plug-in's own folder.
    assert.ok(existsSync(path.join(dataHome, "Varnel/WebData/cookies.sqlite")), "no cookie store in the data folder");

    const second = await storeAndFind("second", dataHome);
    assert.deepEqual(second.stored, inEveryStore([first.written]));
    await quit(second.app, before);
  });

  // WebKit's local storage and IndexedDB lose writes when two processes use one
  // folder at once (seen here: whole localStorage databases gone, committed
  // records lost), its cookie store does not: one editor at a time holds the
  // folder's storage, the others keep theirs while they run, and all share the cookies.
  test("two plug-ins running at once share the cookies, and the folder's storage is one's, whole", { timeout: 120000 }, async () => {
    const dataHome = standalone.temporaryDir("data");
    const before = harness.ownedPids();
    const since = standalone.server.reports.length;
    const keys = ["one", "two"];
    const apps = keys.map((key) => launch(`?home=1&homeKey=${key}`, { env: { XDG_DATA_HOME: dataHome } }));
    const written = await Promise.all(keys.map((key) => homeReport(since, "home-written", key)));
    for (const report of written) {
      assert.deepEqual(report.errors, {}, `${report.key}: storing failed`);
    }
    const inUse = /^\[VarnelVST\] WebView webDataFolderInUse: .*Varnel\/WebData; this editor shares its cookies and keeps its local storage and IndexedDB until it closes$/;
    const told = apps.map((app) => app.lines.some((line) => inUse.test(line.text)));
    assert.deepEqual(told.filter(Boolean).length, 1, "exactly one of the two should have found the folder in use");
    await quit(apps, before);

    const holder = written[told.indexOf(false)];
    const third = await storeAndFind("three", dataHome);
    await quit(third.app, before);
    assert.deepEqual(third.stored, { ...inEveryStore([holder]), cookies: inEveryStore(written).cookies });
  });

  // Data folders the plug-in cannot use, each with the problem its log line
  // names; `prepare` makes one and says what runs the plug-in (`via`).
  const unusableFolders = [
    {
      name: "read-only",
      problem: "a file cannot be written in it",
      prepare(folder) {
        mkdirSync(folder, { recursive: true });
        // Root writes through any mode: there a read-only mount of the folder in a
        // mount namespace of the plug-in's own does what chmod does for others.
        if (process.getuid() === 0) {
          const script = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"';
          return { via: ["unshare", "--mount", "sh", "-c", script, "sh", folder], restore() {} };
        }
        chmodSync(folder, 0o555);
        return { via: [], restore: () => chmodSync(folder, 0o755) };
      },
    },
    {
      name: "a file where the folder belongs",
      problem: "a file is in the way",
      prepare(folder) {
        mkdirSync(path.dirname(folder), { recursive: true });
        writeFileSync(folder, "not a folder\n");
        return { via: [], restore() {} };
      },
    },
  ];

  for (const unusable of unusableFolders) {
    test(`with a data folder that cannot be used (${unusable.name}) the editor says so once and still loads the page`, { timeout: 90000 }, async () => {
      const dataHome = standalone.temporaryDir("data");
      const folder = path.join(dataHome, "Varnel/WebData");
      const { via, restore } = unusable.prepare(folder);
      try {
        const before = harness.ownedPids();
        const since = standalone.server.reports.length;
        const app = launch("", { env: { XDG_DATA_HOME: dataHome }, via });
        const health = await standalone.server.waitForReport((r) => r.kind === "health", { since, timeoutMs: 45000 });
        assert.equal(health.result.ok, true);

        const expected = `[VarnelVST] WebView webDataFolderUnavailable: ${folder}: ${unusable.problem}; cookies last only while the editor is open`;
        const lines = app.lines.filter((line) => line.text.includes("webDataFolderUnavailable")).map((line) => line.text);
        assert.deepEqual(lines, [expected]);
        await quit(app, before);
      } finally {
        restore();
      }
    });
  }

  async function xdotool(...args) {
    const result = await harness.run("xdotool", args, { env: standalone.display.env, timeoutMs: 10000 });
    assert.equal(result.code, 0, `xdotool ${args.join(" ")}: ${result.stderr}`);
    return result.stdout.trim().split(/\s+/).filter(Boolean);
  }

  for (const inspector of [{ value: "1", opens: true }, { value: undefined, opens: false }]) {
    test(
      inspector.opens
        ? "with VARNEL_WEB_INSPECTOR=1 the last item of the page's context menu opens the web inspector"
        : "without VARNEL_WEB_INSPECTOR the page's context menu opens no inspector (its last item is Reload)",
      { timeout: 90000 },
      async () => {
        const before = harness.ownedPids();
        const since = standalone.server.reports.length;
        const app = launch("", { env: { VARNEL_WEB_INSPECTOR: inspector.value } });
        await standalone.server.waitForReport((r) => r.kind === "health", { since, timeoutMs: 45000 });
        assert.equal(app.webContentProcesses().length, 1);

        // A right click on an empty spot of the page (below the diagnostics
        // log), then the menu's last item ("Inspect Element" when allowed).
        const windows = (await xdotool("search", "--onlyvisible", "--name", ".")).length;
        await xdotool("mousemove", "800", "600", "click", "3");
        await waitFor(async () => (await xdotool("search", "--onlyvisible", "--name", ".")).length > windows, {
          timeoutMs: 10000,
          what: "the context menu",
        });
        const chosen = standalone.server.reports.length;
        await xdotool("key", "Up", "Return");

        if (inspector.opens) {
          // The inspector's own page runs in a content process of its own.
          await waitFor(() => app.webContentProcesses().length === 2, { timeoutMs: 15000, what: "the inspector's content process" });
        } else {
          await standalone.server.waitForReport((r) => r.kind === "page", { since: chosen, timeoutMs: 15000 });
          await sleep(1000);
          assert.equal(app.webContentProcesses().length, 1, "a second content process started");
        }
        await quit(app, before);
      },
    );
  }
});

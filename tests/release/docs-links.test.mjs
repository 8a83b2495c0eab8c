// README.md and the pages under docs/ link to each other, to the repository's files and to
// headings; a page moved or a heading renamed must not leave a link going nowhere. Anchors are
// checked as GitHub makes them from headings.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";

import { repoRoot } from "./mac-shell.mjs";

/**
 * GitHub's anchor for a heading: its text (code spans and links keep their words) in lower
 * case, without what is neither a letter, a digit, a space, "-" nor "_", spaces made "-".
 */
export function slug(heading) {
  return heading
    .replace(/`([^`]*)`/g, "$1")
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/<[^>]*>/g, "")
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, "")
    .replace(/ /g, "-");
}

/** The text's lines with those of fenced code blocks blanked. */
function outsideFences(text) {
  let fence = null;
  return text.split("\n").map((line) => {
    const marker = line.match(/^\s{0,3}(`{3,}|~{3,})/);
    if (marker && (!fence || marker[1][0] === fence[0])) {
      fence = fence ? null : marker[1];
      return "";
    }
    return fence ? "" : line;
  });
}

/** The anchors of a Markdown file's headings; a repeated one gets -1, -2, ... as on GitHub. */
function anchorsOf(text) {
  const seen = new Map();
  const anchors = new Set();
  for (const line of outsideFences(text)) {
    const heading = line.match(/^\s{0,3}#{1,6}\s+(.*?)(?:\s+#+)?\s*$/);
    if (!heading) continue;
    const base = slug(heading[1]);
    const count = seen.get(base) ?? 0;
    seen.set(base, count + 1);
    anchors.add(count === 0 ? base : `${base}-${count}`);
  }
  return anchors;
}

/** Every link, image and reference definition of a Markdown text, as { line, target }. */
function linksOf(text) {
  const links = [];
  // Code spans are emptied: what they hold is code, not a link.
  outsideFences(text).map((line) => line.replace(/(`+)[\s\S]*?\1/g, "``")).forEach((line, index) => {
    const found = [
      ...line.matchAll(/!?\[(?:[^[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)/g),
      ...line.matchAll(/^\s{0,3}\[[^\]]+\]:\s*<?([^\s>]+)/g),
      ...line.matchAll(/\b(?:href|src)="([^"]*)"/g),
    ];
    for (const [, target] of found) links.push({ line: index + 1, target });
  });
  return links;
}

/** What is broken among the links of the given files, as "file:line: target: why" lines. */
function brokenLinks(root, files) {
  const anchors = new Map();
  const anchorsIn = (file) => {
    if (!anchors.has(file)) anchors.set(file, anchorsOf(readFileSync(file, "utf8")));
    return anchors.get(file);
  };
  const broken = [];
  for (const file of files) {
    const where = path.join(root, file);
    for (const { line, target } of linksOf(readFileSync(where, "utf8"))) {
      // Addresses with a scheme (https:, mailto:) leave the repository.
      if (/^[a-z][a-z\d+.-]*:/i.test(target)) continue;
      const [rawPath, anchor] = target.split("#", 2);
      const linked = rawPath === "" ? where : rawPath.startsWith("/") ? path.join(root, decodeURI(rawPath)) : path.resolve(path.dirname(where), decodeURI(rawPath));
      const report = (why) => broken.push(`${file}:${line}: ${target}: ${why}`);
      if (path.relative(root, linked).startsWith("..")) report("outside the repository");
      else if (!existsSync(linked)) report("no such file");
      else if (anchor !== undefined && linked.endsWith(".md") && !anchorsIn(linked).has(decodeURIComponent(anchor))) report("no such heading");
    }
  }
  return broken;
}

describe("links in the README and docs/", () => {
  test("anchors are made from headings as GitHub makes them", () => {
    const headings = [
      ["The app's web data, crashes and the inspector", "the-apps-web-data-crashes-and-the-inspector"],
      ["Two commands (fresh Debian 12 machine)", "two-commands-fresh-debian-12-machine"],
      ["One version, one set of identities", "one-version-one-set-of-identities"],
      ["Import: dropped files", "import-dropped-files"],
      ["`window.__VN_NATIVE__` and [the SDK](web/sdk/)", "window__vn_native__-and-the-sdk"],
      ["Café — 音楽 «2»", "café--音楽-2"],
    ];
    for (const [heading, anchor] of headings) assert.equal(slug(heading), anchor, heading);
    assert.deepEqual([...anchorsOf("# Steps\n## Steps\n```\n# not a heading\n```\n## Steps ##\n")], ["steps", "steps-1", "steps-2"]);
  });

  test("a missing file, a missing heading and a link out of the repository are found; code, addresses and good links are not", () => {
    const root = mkdtempSync(path.join(os.tmpdir(), "varnel-doc-links-"));
    try {
      mkdirSync(path.join(root, "docs/images"), { recursive: true });
      writeFileSync(path.join(root, "docs/images/shot.png"), "");
      writeFileSync(path.join(root, "docs/page.md"), "# A page\n\n## Its part\n\n![shot](images/shot.png) [back](../README.md#usage) [gone](images/gone.png)\n");
      writeFileSync(
        path.join(root, "README.md"),
        [
          "# Project",
          "## Usage",
          "[page](docs/page.md) [part](docs/page.md#its-part) [here](#usage) [site](https://example.org/x#y)",
          "[old part](docs/page.md#old-part) [moved](docs/moved.md) [nowhere](#nothing)",
          "`[in code](docs/none.md)` and [out](../elsewhere.md)",
          "```",
          "[in a fence](docs/none.md)",
          "```",
          "[ref]: docs/missing.md",
        ].join("\n"),
      );
      assert.deepEqual(brokenLinks(root, ["README.md", "docs/page.md"]), [
        "README.md:4: docs/page.md#old-part: no such heading",
        "README.md:4: docs/moved.md: no such file",
        "README.md:4: #nothing: no such heading",
        "README.md:5: ../elsewhere.md: outside the repository",
        "README.md:9: docs/missing.md: no such file",
        "docs/page.md:5: images/gone.png: no such file",
      ]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  test("every relative link and anchor of README.md and docs/ leads somewhere", () => {
    const docs = readdirSync(path.join(repoRoot, "docs"), { recursive: true })
      .filter((file) => file.endsWith(".md"))
      .map((file) => path.join("docs", file));
    assert.ok(docs.length > 1, "no pages under docs/");
    const files = ["README.md", ...docs];
    assert.ok(linksOf(readFileSync(path.join(repoRoot, "README.md"), "utf8")).length > 10, "the README's links were not found");
    assert.deepEqual(brokenLinks(repoRoot, files), []);
  });

  test("the README links every page under docs/", () => {
    const readme = readFileSync(path.join(repoRoot, "README.md"), "utf8");
    const linked = new Set(linksOf(readme).map(({ target }) => target.split("#")[0]));
    const pages = readdirSync(path.join(repoRoot, "docs")).filter((file) => file.endsWith(".md"));
    assert.deepEqual(pages.filter((page) => !linked.has(`docs/${page}`)), []);
  });
});

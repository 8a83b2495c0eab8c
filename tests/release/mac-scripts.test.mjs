// Every shell text a Mac runs for the release must run under macOS's own /bin/bash, 3.2 (a
// maker's terminal; nothing should rely on a newer bash on the runner), and the oldest macOS
// the build targets is decided in one place.

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { identityTemplate, laterBashForms, macShellTexts, repoRoot } from "./mac-shell.mjs";

describe("the bash 3.2 lint", () => {
  const later = [
    "mapfile -t lines < list",
    "readarray lines",
    "declare -A seen",
    "local -n target=$1",
    'echo "${name,,}"',
    'echo "${name^^}"',
    'echo "${name^}"',
    "make |& tee log",
    "make &>> log",
    "case $x in a) echo a ;& b) echo b ;;& esac",
    "coproc worker { cat; }",
    "exec {fd}> log",
    'echo "${name@Q}"',
    'echo "${parts[-1]}"',
    'echo "${name:0:-1}"',
    "if [[ -v name ]]; then :; fi",
    "printf '%(%F)T' -1",
    "shopt -s globstar",
    "echo {1..9..2}",
    "echo $BASHPID",
    "wait -n",
    "launcher=()\ncmake ${flag} \"${launcher[@]}\"",
    "local -a parts\nfor p in \"${parts[@]}\"; do :; done",
    "copy=(\"${files[@]+\"${files[@]}\"}\")\nls \"${copy[@]}\"",
    'listed="$(auval -a | grep -q Vrnl)"',
    "find . -name x | head -n 1",
  ];
  test("finds each form bash 3.2 cannot run", () => {
    for (const text of later) assert.ok(laterBashForms(text).length > 0, `not found: ${text}`);
  });

  const fine = [
    "launcher=()\ncmake ${launcher[@]+\"${launcher[@]}\"} \"$@\"",
    'places=(a "b c")\nfor p in "${places[@]}"; do :; done',
    "args=(--force --sign \"$id\")\nargs+=(--keychain k)\ncodesign \"${args[@]}\"",
    'if [ "${#missing[@]}" -gt 0 ]; then :; fi',
    "# mapfile and ${x,,} in a comment",
    'echo "${name:-}" "${name: -1}" "${label:0:90}" "${!name:-}"',
    "case $x in a) echo a ;; esac",
    "make 2>&1 | tee log",
    'read -r bundle folder kind <<<"$place"',
    "find . -name x | sed -n 1p",
  ];
  test("passes what bash 3.2 runs", () => {
    for (const text of fine) assert.deepEqual(laterBashForms(text), [], text);
  });
});

describe("the shell a Mac runs for a release", () => {
  const texts = macShellTexts();

  test("is found by following the workflow's macOS steps and the scripts they call", () => {
    for (const name of ["scripts/mac-ci.sh", "scripts/build.sh", "scripts/package.sh", "scripts/mac-sign.sh", "varnel-identity.sh"]) {
      assert.ok(texts.has(name), `${name} is not among what the Mac runs: ${[...texts.keys()].join(", ")}`);
    }
  });

  test("has no form that bash 3.2 cannot run", () => {
    const found = [...texts].flatMap(([name, text]) => laterBashForms(text).map(({ line, form, text: code }) => `${name}:${line}: ${form}: ${code}`));
    assert.deepEqual(found, []);
  });

  test("passes shellcheck", () => {
    const scripts = [...texts.keys()].filter((name) => name.startsWith("scripts/")).map((name) => path.join(repoRoot, name));
    const result = spawnSync("shellcheck", ["--shell=bash", "--external-sources", ...scripts], { encoding: "utf8" });
    assert.ok(!result.error, `shellcheck is not installed (scripts/setup.sh installs it): ${result.error?.message}`);
    assert.equal(result.status, 0, result.stdout + result.stderr);
  });
});

describe("the oldest macOS", () => {
  test("is set once, as CMakeLists.txt's cache default before project(), and written for the scripts", () => {
    const cmake = readFileSync(path.join(repoRoot, "CMakeLists.txt"), "utf8");
    const sets = [...cmake.matchAll(/set\(CMAKE_OSX_DEPLOYMENT_TARGET "([\d.]+)" CACHE STRING/g)];
    assert.equal(sets.length, 1);
    assert.ok(sets[0].index < cmake.indexOf("\nproject("), "set after project(), where it no longer applies");
    assert.match(identityTemplate(), /^VARNEL_MACOS_DEPLOYMENT_TARGET=@CMAKE_OSX_DEPLOYMENT_TARGET@$/m);
  });

  test("is set nowhere else: no script, workflow or CMake file passes or exports another", () => {
    const files = execFileSync("git", ["ls-files"], { cwd: repoRoot, encoding: "utf8" })
      .split("\n")
      .filter((file) => file && file !== "CMakeLists.txt" && !file.endsWith(".md") && !file.startsWith("tests/release/"));
    const setting = /-DCMAKE_OSX_DEPLOYMENT_TARGET|set\(\s*CMAKE_OSX_DEPLOYMENT_TARGET|MACOSX_DEPLOYMENT_TARGET\s*[=:]|-mmacosx-version-min/;
    const offenders = files.filter((file) => {
      try {
        return setting.test(readFileSync(path.join(repoRoot, file), "utf8"));
      } catch {
        return false;
      }
    });
    assert.deepEqual(offenders, []);
  });
});

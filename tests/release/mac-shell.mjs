// What a Mac runs of the project's shell, and the forms its /bin/bash (3.2) cannot run.
// No bash before 5.2 can be installed here, and bash 5.2's compatibility levels do not take
// these forms away, so they are found by reading.

import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const workflowFile = path.join(repoRoot, ".github/workflows/release.yml");

/** A workflow as YAML reads it (Debian's python3-yaml), as plain data. */
export function parseWorkflow(file = workflowFile) {
  const json = execFileSync("python3", ["-c", "import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))", file], {
    encoding: "utf8",
  });
  return JSON.parse(json);
}

/** The text with each comment blanked out; quotes and `${#...}` keep their `#`. */
export function withoutComments(text) {
  return text
    .split("\n")
    .map((line) => {
      let quote = null;
      for (let i = 0; i < line.length; i++) {
        const c = line[i];
        if (quote) {
          if (c === "\\" && quote === '"') i++;
          else if (c === quote) quote = null;
        } else if (c === "\\") i++;
        else if (c === "'" || c === '"') quote = c;
        else if (c === "#" && (i === 0 || /\s/.test(line[i - 1]))) return line.slice(0, i);
      }
      return line;
    })
    .join("\n");
}

// Forms bash 3.2 does not have, each with the bash that brought it.
const laterForms = [
  { form: "mapfile / readarray (bash 4.0)", pattern: /(^|[\s;&|(])(mapfile|readarray)\b/ },
  { form: "associative, name-reference, case or global declarations (bash 4.0-4.3)", pattern: /\b(declare|typeset|local)\s+-[a-zA-Z]*[Anlug]/ },
  { form: "`local -` (bash 4.4)", pattern: /\blocal\s+-(\s|$)/ },
  { form: "case conversion ${x,,} ${x^^} (bash 4.0)", pattern: /\$\{[#!]?[A-Za-z_]\w*(\[[^\]]*\])?(,|\^)/ },
  { form: "`|&` (bash 4.0)", pattern: /\|&/ },
  { form: "`&>>` (bash 4.0)", pattern: /&>>/ },
  { form: "case fall-through `;&` / `;;&` (bash 4.0)", pattern: /;;?&/ },
  { form: "coproc (bash 4.0)", pattern: /(^|[\s;&|(])coproc\b/ },
  { form: "file descriptor variables {fd}> (bash 4.1)", pattern: /(^|[^$\w])\{[A-Za-z_]\w*\}\s*[<>]/ },
  { form: "${x@Q} transformations (bash 4.4)", pattern: /\$\{[A-Za-z_]\w*(\[[^\]]*\])?@[QEPAaKkUuL]\}/ },
  { form: "negative array subscripts ${a[-1]} (bash 4.3)", pattern: /\$\{[A-Za-z_]\w*\[-/ },
  { form: "negative substring length ${x:0:-1} (bash 4.2)", pattern: /\$\{[A-Za-z_]\w*:[^:}]*:\s*-/ },
  { form: "`-v` variable tests (bash 4.2)", pattern: /(\[\[?|\btest)\s+(!\s+)?-[vR]\s/ },
  { form: "printf's %(...)T (bash 4.2)", pattern: /%\([^)]*\)T/ },
  { form: "shopt options of bash 4+", pattern: /\bshopt\s+-[su]\s+.*\b(globstar|lastpipe|autocd|checkjobs|dirspell|direxpand|globasciiranges|inherit_errexit|localvar_inherit|localvar_unset|assoc_expand_once|patsub_replacement|compat4\d)\b/ },
  { form: "brace steps and zero padding {1..9..2} {01..10} (bash 4.0)", pattern: /\{-?\d+\.\.-?\d+\.\.-?\d+\}|\{-?0\d+\.\.\d+\}/ },
  { form: "variables of bash 4+ (BASHPID, EPOCHSECONDS, EPOCHREALTIME, SRANDOM, BASH_ARGV0)", pattern: /\$\{?(BASHPID|EPOCHSECONDS|EPOCHREALTIME|SRANDOM|BASH_ARGV0)\b/ },
  { form: "`wait -n/-f/-p` (bash 4.3+)", pattern: /\bwait\s+-[a-z]*[nfp]/ },
  // Not bash 3.2's alone, but fatal there too: under pipefail, a reader that stops early
  // makes the writer die of SIGPIPE and the pipeline fail.
  { form: "a reader that stops early after a pipe (head, grep -q) under pipefail", pattern: /\|\s*(head\b|grep\s+(-\w*[qm]|--quiet|--max-count))/ },
];

/**
 * The bash-4-only forms in a script, as { line, form } rows. An array expansion counts when
 * the array can be empty: bash before 4.4 takes an empty array as unbound under `set -u`.
 * It passes when written as ${a[@]+"${a[@]}"}, or when every assignment to the array is a
 * literal list of words.
 */
export function laterBashForms(text) {
  const code = withoutComments(text);
  const lines = code.split("\n");
  const found = [];
  lines.forEach((line, index) => {
    for (const { form, pattern } of laterForms) {
      if (pattern.test(line)) found.push({ line: index + 1, form, text: line.trim() });
    }
  });

  const guarded = /\$\{([A-Za-z_]\w*)\[[@*]\]\+"?\$\{\1\[[@*]\]\}"?\}/g;
  lines.forEach((line, index) => {
    for (const [, name] of line.replace(guarded, "").matchAll(/\$\{!?([A-Za-z_]\w*)\[[@*]\]/g)) {
      if (!alwaysHoldsWords(code, name)) {
        found.push({ line: index + 1, form: `"\${${name}[@]}" of an array that can be empty under set -u (bash before 4.4)`, text: line.trim() });
      }
    }
  });
  return found;
}

/** Whether every assignment to the array gives it at least one literal word. */
function alwaysHoldsWords(code, name) {
  const assignments = [...code.matchAll(new RegExp(`(?:^|[\\s;(])${name}(\\+?)=\\(([^)]*)\\)`, "gm"))];
  const declaredBare = new RegExp(`\\b(?:local|declare|typeset)\\s+(?:-\\w+\\s+)*${name}\\s*(?:$|;)|\\bread\\s+.*-a\\s*${name}\\b|\\bunset\\s+${name}\\b`, "m");
  if (assignments.length === 0 || declaredBare.test(code)) return false;
  return assignments.every(([, append, words]) => append === "+" || (words.trim() !== "" && !/\[[@*]\]/.test(words)));
}

/** The shell scripts a script calls or sources, as paths relative to the repository. */
function scriptsCalledBy(text) {
  return [...withoutComments(text).matchAll(/(?:^|[\s"'/])((?:scripts|\.ci)\/[\w.-]+\.sh)\b/gm)].map((m) => m[1]);
}

/**
 * Every shell text the macOS jobs of the release workflow run: each step's own `run`, the
 * scripts those steps call and the scripts and files those call or source in turn, and
 * the identity file the build writes (its template in CMakeLists.txt).
 */
export function macShellTexts() {
  const workflow = parseWorkflow();
  const texts = new Map();
  const pending = [];
  for (const [id, job] of Object.entries(workflow.jobs)) {
    if (!String(job["runs-on"]).startsWith("macos")) continue;
    job.steps.forEach((step, i) => {
      if (!step.run) return;
      texts.set(`${id} step ${i + 1} (${step.name ?? step.run})`, step.run);
      pending.push(...scriptsCalledBy(step.run));
    });
  }
  while (pending.length > 0) {
    const script = pending.pop();
    if (texts.has(script)) continue;
    const text = readFileSync(path.join(repoRoot, script), "utf8");
    texts.set(script, text);
    pending.push(...scriptsCalledBy(text));
    if (/varnel-identity\.sh/.test(withoutComments(text)) && !texts.has("varnel-identity.sh")) {
      texts.set("varnel-identity.sh", identityTemplate());
    }
  }
  return texts;
}

/** The text CMakeLists.txt writes into a build tree's varnel-identity.sh. */
export function identityTemplate() {
  const cmake = readFileSync(path.join(repoRoot, "CMakeLists.txt"), "utf8");
  const match = cmake.match(/file\(CONFIGURE OUTPUT "[^"]*\/varnel-identity\.sh" @ONLY CONTENT\s*"([^"]*)"\)/);
  if (!match) throw new Error("CMakeLists.txt no longer writes varnel-identity.sh as this test reads it");
  return match[1];
}

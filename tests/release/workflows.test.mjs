// The GitHub Actions workflows cannot run here; this keeps them parseable and
// keeps every script they call present, with the step each one names.

import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { parseWorkflow as parse, repoRoot } from "./mac-shell.mjs";

const folder = path.join(repoRoot, ".github/workflows");
const files = readdirSync(folder).filter((name) => /\.ya?ml$/.test(name));

describe("release workflows", () => {
  test("there is one", () => assert.ok(files.length > 0));

  for (const name of files) {
    test(`${name} parses and calls only scripts that exist`, () => {
      const workflow = parse(path.join(folder, name));
      // YAML 1.1 (PyYAML) reads the key `on` as true; GitHub reads it as "on".
      assert.ok(workflow.on ?? workflow.true, "no trigger");
      const jobs = Object.entries(workflow.jobs ?? {});
      assert.ok(jobs.length > 0, "no jobs");

      for (const [id, job] of jobs) {
        assert.ok(job["runs-on"], `${id}: no runs-on`);
        assert.ok(Array.isArray(job.steps) && job.steps.length > 0, `${id}: no steps`);
        for (const step of job.steps) {
          assert.ok(step.run || step.uses, `${id}: a step neither runs nor uses anything`);
          for (const [, script, word] of (step.run ?? "").matchAll(/(?:bash\s+)?((?:scripts|\.ci)\/[\w./-]+)(?:\s+(\w+))?/g)) {
            assert.ok(existsSync(path.join(repoRoot, script)), `${id}: ${script} does not exist`);
            if (script === "scripts/mac-ci.sh") {
              const steps = readFileSync(path.join(repoRoot, script), "utf8");
              assert.match(steps, new RegExp(`^\\s+${word}\\)`, "m"), `${id}: ${script} has no step "${word}"`);
            }
          }
        }
      }
    });
  }

  const release = parse(path.join(folder, "release.yml"));
  const jobs = Object.values(release.jobs);
  const mac = jobs.find((job) => String(job["runs-on"]).startsWith("macos"));

  test("the macOS job builds, tests, signs, validates what it signed, packages, signs the installer, checks what ships is readable by all and uploads, in that order; the Linux job runs CI", () => {
    const runs = (job) => job.steps.map((step) => step.run ?? step.uses);
    const order = [
      "bash scripts/mac-ci.sh juce",
      "bash scripts/mac-ci.sh build",
      "bash scripts/mac-ci.sh test",
      "bash scripts/mac-sign.sh bundles",
      "bash scripts/mac-ci.sh validate",
      "bash scripts/package.sh build",
      "bash scripts/mac-sign.sh installer",
      "bash scripts/mac-ci.sh shipped",
    ];
    const at = order.map((run) => runs(mac).findIndex((step) => step?.trim() === run));
    assert.ok(at.every((i) => i >= 0), `missing: ${order.filter((_, n) => at[n] < 0).join(", ")}`);
    assert.deepEqual([...at].sort((a, b) => a - b), at, "the steps are out of order");
    const upload = runs(mac).findIndex((step) => /^actions\/upload-artifact/.test(step));
    assert.ok(upload > at.at(-1), "the upload comes before the installer is signed");
    const linux = jobs.find((job) => String(job["runs-on"]).startsWith("ubuntu"));
    assert.match(runs(linux).join("\n"), /\.ci\/run/);
  });

  test("secrets reach only the signing steps, as environment variables of their own names, never in a script's text", () => {
    const text = readFileSync(path.join(folder, "release.yml"), "utf8");
    const signSteps = mac.steps.filter((step) => /scripts\/mac-sign\.sh/.test(step.run ?? ""));
    assert.equal(signSteps.length, 2);
    // Every place the workflow names a secret is one of these steps' environment entries.
    const mapped = signSteps.flatMap((step) => Object.entries(step.env ?? {}));
    const secretUses = text.match(/\$\{\{\s*secrets\./g) ?? [];
    assert.equal(secretUses.length, mapped.length, "a secret is used outside the signing steps' environment");
    for (const [name, value] of mapped) assert.equal(value, `\${{ secrets.${name} }}`);
    const elsewhere = [release.env, ...jobs.map((job) => job.env), ...jobs.flatMap((job) => job.steps.map((step) => step.run))];
    assert.doesNotMatch(JSON.stringify(elsewhere), /secrets\./);

    // Both steps get every secret the script reads; the script reads every secret they get.
    // (A saved notary profile lives in a maker's own keychain, never in the repository.)
    const script = readFileSync(path.join(repoRoot, "scripts/mac-sign.sh"), "utf8");
    const read = [...new Set(script.match(/\bVARNEL_(?:MAC|NOTARY)_[A-Z0-9_]+/g))].filter((name) => name !== "VARNEL_NOTARY_PROFILE").sort();
    for (const step of signSteps) assert.deepEqual(Object.keys(step.env).sort(), read, step.name);
    assert.doesNotMatch(script, /set\s+-[a-z]*x|xtrace/, "tracing would print the secrets");
  });
});

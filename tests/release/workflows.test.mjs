// The GitHub Actions workflows cannot run here; this keeps them parseable and
// keeps every script they call present, with the step each one names.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const folder = path.join(repoRoot, ".github/workflows");
const files = readdirSync(folder).filter((name) => /\.ya?ml$/.test(name));

/** A workflow as YAML reads it (Debian's python3-yaml), as plain data. */
function parse(file) {
  const json = execFileSync("python3", ["-c", "import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))", file], {
    encoding: "utf8",
  });
  return JSON.parse(json);
}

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

  test("the macOS job builds, tests, validates, packages and uploads; the Linux job runs CI", () => {
    const jobs = Object.values(parse(path.join(folder, "release.yml")).jobs);
    const runs = (job) => job.steps.map((step) => step.run ?? step.uses).join("\n");
    const mac = jobs.find((job) => String(job["runs-on"]).startsWith("macos"));
    const linux = jobs.find((job) => String(job["runs-on"]).startsWith("ubuntu"));
    for (const step of ["juce", "build", "test", "validate"]) {
      assert.match(runs(mac), new RegExp(`scripts/mac-ci\\.sh ${step}$`, "m"));
    }
    assert.match(runs(mac), /scripts\/package\.sh/);
    assert.match(runs(mac), /actions\/upload-artifact/);
    assert.match(runs(linux), /\.ci\/run/);
  });
});

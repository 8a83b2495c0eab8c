// scripts/mac-sign.sh and the AU step of scripts/mac-ci.sh make their decisions in bash, which
// runs here; the Apple tools they call do not, so stand-ins record each call and answer as the
// tools do (tests/release/mac-tools/stand-in.sh). The scripts run on a build tree laid out as
// a Mac build leaves it.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, cpSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import { identityTemplate, repoRoot } from "./mac-shell.mjs";

const standIn = path.join(repoRoot, "tests/release/mac-tools/stand-in.sh");
const tools = ["security", "codesign", "lipo", "ditto", "xcrun", "productsign", "pkgutil", "spctl", "plutil", "auval", "killall", "sleep", "pkgbuild", "productbuild", "lsbom", "uname"];
const scratch = mkdtempSync(path.join(os.tmpdir(), "varnel-mac-signing-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

const bundles = ["VST3/Varnel.vst3", "AU/Varnel.component", "Standalone/Varnel.app"];
const identity = { PROJECT_VERSION: "1.2.0", VARNEL_MANUFACTURER_CODE: "Vrnl", VARNEL_EFFECT_PLUGIN_CODE: "Vnfx", CMAKE_OSX_DEPLOYMENT_TARGET: "11.0" };

/** A repository copy with a build tree as a Mac build leaves it, and the tools on PATH. */
function macWorkspace() {
  const dir = mkdtempSync(path.join(scratch, "case-"));
  const repo = path.join(dir, "repo");
  mkdirSync(path.join(repo, "scripts"), { recursive: true });
  for (const script of ["mac-sign.sh", "mac-ci.sh", "package.sh"]) cpSync(path.join(repoRoot, "scripts", script), path.join(repo, "scripts", script));

  const build = path.join(repo, "build");
  const artefacts = path.join(build, "plugin/Varnel_artefacts/RelWithDebInfo");
  for (const bundle of bundles) {
    mkdirSync(path.join(artefacts, bundle, "Contents/MacOS"), { recursive: true });
    writeFileSync(path.join(artefacts, bundle, "Contents/MacOS/Varnel"), "binary");
  }
  writeFileSync(
    path.join(artefacts, "AU/Varnel.component/Contents/Info.plist"),
    JSON.stringify({ AudioComponents: [{ type: "aufx", subtype: "Vnfx", manufacturer: "Vrnl" }] }),
  );
  const juceLibraryCode = path.join(build, "plugin/Varnel_artefacts/JuceLibraryCode");
  mkdirSync(juceLibraryCode, { recursive: true });
  for (const target of ["Varnel_VST3", "Varnel_AU", "Varnel_Standalone"]) writeFileSync(path.join(juceLibraryCode, `${target}.entitlements`), "<plist/>");
  writeFileSync(path.join(build, "varnel-identity.sh"), identityTemplate().replace(/@(\w+)@/g, (_, name) => identity[name] ?? name.toLowerCase()));
  mkdirSync(path.join(build, "package"));
  writeFileSync(path.join(build, "package/Varnel-1.2.0-macos.pkg"), "unsigned installer");

  const bin = path.join(dir, "bin");
  mkdirSync(bin);
  for (const tool of tools) symlinkSync(standIn, path.join(bin, tool));
  for (const folder of ["home", "tmp"]) mkdirSync(path.join(dir, folder));
  return { dir, repo, build, artefacts, bin, log: path.join(dir, "calls.jsonl") };
}

/**
 * Runs a script of the copy with only the given environment, as a workflow step would, under
 * the umask given (a maker's shell may have 077) or this process's own.
 */
function run(ws, script, args, env = {}, { umask } = {}) {
  writeFileSync(ws.log, "");
  const command = [path.join(ws.repo, "scripts", script), ...args];
  if (umask) command.unshift("-c", `umask ${umask} && exec bash "$0" "$@"`);
  const result = spawnSync("bash", command, {
    encoding: "utf8",
    env: { PATH: `${ws.bin}:${process.env.PATH}`, HOME: path.join(ws.dir, "home"), TMPDIR: path.join(ws.dir, "tmp"), STAND_IN_LOG: ws.log, ...env },
  });
  const calls = readFileSync(ws.log, "utf8").split("\x1e\n").filter(Boolean).map((call) => call.split("\x1f").slice(0, -1));
  return { status: result.status, output: result.stdout + result.stderr, calls };
}

const onRunner = { GITHUB_ACTIONS: "true" };
const signing = {
  VARNEL_MAC_APP_IDENTITY: "Developer ID Application: Ångström Audio 音 (TEAM123456)",
  VARNEL_MAC_INSTALLER_IDENTITY: "Developer ID Installer: Ångström Audio 音 (TEAM123456)",
  VARNEL_MAC_CERTIFICATES_P12: Buffer.from("p12 bytes: secret identities").toString("base64"),
  VARNEL_MAC_CERTIFICATES_PASSWORD: "p@ss wörd $(not run) 'secret'",
};
const apiKey = {
  VARNEL_NOTARY_KEY: "-----BEGIN PRIVATE KEY-----\nc2VjcmV0LWtleQ==\n-----END PRIVATE KEY-----",
  VARNEL_NOTARY_KEY_ID: "SECRETKEY1",
  VARNEL_NOTARY_ISSUER: "69a6de7f-secret-issuer",
};
const appleId = { VARNEL_NOTARY_APPLE_ID: "maker.secret@example.org", VARNEL_NOTARY_TEAM_ID: "TEAMSECRET", VARNEL_NOTARY_PASSWORD: "abcd-efgh-ijkl-mnop" };
const secretValues = [...Object.values(signing), ...Object.values(apiKey), ...Object.values(appleId), "secret identities"];

const called = (calls, tool, ...first) => calls.filter(([name, ...args]) => name === tool && first.every((arg, i) => args[i] === arg));
const argAfter = (call, flag) => call[call.indexOf(flag) + 1];

/** Nothing the run printed carries a secret, and nothing it made is left behind. */
function assertLeftClean(ws, result) {
  for (const secret of secretValues) assert.ok(!result.output.includes(secret), `the output shows a secret: ${secret}`);
  assert.deepEqual(readdirSync(path.join(ws.dir, "tmp")), [], "the work folder (certificates, API key, keychain) is left behind");
  const created = called(result.calls, "security", "create-keychain");
  for (const [, , , , keychain] of created) {
    assert.ok(called(result.calls, "security", "delete-keychain").some((call) => call.at(-1) === keychain), "the temporary keychain is not deleted");
    const restored = called(result.calls, "security", "list-keychains").filter((call) => call.includes("-s")).at(-1);
    assert.deepEqual(restored.slice(restored.indexOf("-s") + 1), ["/Users/maker/Library/Keychains/login.keychain-db"], "the user's keychain list is not restored");
  }
}

describe("mac-sign.sh: signing and notarisation by what the environment holds", () => {
  test("without signing secrets each step signs nothing and leaves a notice, not a failure", () => {
    const ws = macWorkspace();
    for (const step of ["bundles", "installer"]) {
      const result = run(ws, "mac-sign.sh", [step, ws.build], onRunner);
      assert.equal(result.status, 0, result.output);
      assert.match(result.output, /^::notice title=Signing skipped::.*unsigned/m);
      assert.deepEqual(result.calls, [], "a tool ran although nothing is signed");
    }
    assert.equal(readFileSync(path.join(ws.build, "package/Varnel-1.2.0-macos.pkg"), "utf8"), "unsigned installer");
  });

  test("bundles: each is signed with the hardened runtime, a timestamp and JUCE's entitlements, checked per architecture, notarised once, stapled and assessed", () => {
    const ws = macWorkspace();
    const result = run(ws, "mac-sign.sh", ["bundles", ws.build], { ...onRunner, ...signing, ...apiKey });
    assert.equal(result.status, 0, result.output);

    const keychain = called(result.calls, "security", "create-keychain")[0]?.at(-1);
    assert.ok(keychain, "no temporary keychain");
    const imported = called(result.calls, "security", "import")[0];
    assert.equal(argAfter(imported, "-k"), keychain);
    assert.equal(argAfter(imported, "-P"), signing.VARNEL_MAC_CERTIFICATES_PASSWORD);
    assert.ok(called(result.calls, "security", "list-keychains", "-d", "user", "-s", keychain).length === 1, "the keychain is not put on the search list");

    for (const bundle of bundles) {
      const where = path.join(ws.artefacts, bundle);
      const signs = called(result.calls, "codesign", "--force").filter((call) => call.at(-1) === where);
      assert.equal(signs.length, 1, `${bundle} is not signed once`);
      const [sign] = signs;
      assert.equal(argAfter(sign, "--options"), "runtime");
      assert.ok(sign.includes("--timestamp"));
      assert.equal(argAfter(sign, "--sign"), signing.VARNEL_MAC_APP_IDENTITY);
      assert.equal(argAfter(sign, "--keychain"), keychain);
      assert.equal(argAfter(sign, "--entitlements"), path.join(ws.build, `plugin/Varnel_artefacts/JuceLibraryCode/Varnel_${bundle.split("/")[0]}.entitlements`));
      assert.ok(called(result.calls, "codesign", "--verify", "--deep", "--strict").some((call) => call.at(-1) === where), `${bundle} is not verified`);
      const shown = called(result.calls, "codesign", "--display").filter((call) => call.at(-1) === where).map((call) => argAfter(call, "--architecture"));
      assert.deepEqual(shown.sort(), ["arm64", "x86_64"], `${bundle}: not each slice checked`);
      assert.ok(called(result.calls, "xcrun", "stapler", "staple", where).length === 1, `${bundle} is not stapled`);
      assert.ok(called(result.calls, "spctl", "--assess").some((call) => call.at(-1) === where), `${bundle} is not assessed`);
    }

    const submits = called(result.calls, "xcrun", "notarytool", "submit");
    assert.equal(submits.length, 1, "the bundles go to the notary service in one submission");
    assert.ok(submits[0].includes("--wait"));
    assert.equal(argAfter(submits[0], "--key-id"), apiKey.VARNEL_NOTARY_KEY_ID);
    assert.equal(argAfter(submits[0], "--issuer"), apiKey.VARNEL_NOTARY_ISSUER);
    // Every bundle is signed before any is submitted, and stapled only after.
    const order = result.calls.map(([tool, ...args]) => `${tool} ${args[0]}`);
    assert.ok(order.lastIndexOf("codesign --force") < order.indexOf("xcrun notarytool"));
    assert.ok(order.indexOf("xcrun stapler") > order.indexOf("xcrun notarytool"));
    assertLeftClean(ws, result);
  });

  test("installer: productsign with the installer identity replaces the package, then notarised with an Apple ID, stapled and assessed for install", () => {
    const ws = macWorkspace();
    const pkg = path.join(ws.build, "package/Varnel-1.2.0-macos.pkg");
    const result = run(ws, "mac-sign.sh", ["installer", ws.build], { ...onRunner, ...signing, ...appleId });
    assert.equal(result.status, 0, result.output);
    const [sign] = called(result.calls, "productsign");
    assert.equal(argAfter(sign, "--sign"), signing.VARNEL_MAC_INSTALLER_IDENTITY);
    assert.ok(sign.includes("--timestamp"));
    assert.equal(sign.at(-2), pkg);
    assert.ok(existsSync(pkg), "the signed package is not where the unsigned one was");
    assert.equal(called(result.calls, "codesign").length, 0);
    const [submit] = called(result.calls, "xcrun", "notarytool", "submit", pkg);
    assert.equal(argAfter(submit, "--apple-id"), appleId.VARNEL_NOTARY_APPLE_ID);
    assert.equal(argAfter(submit, "--team-id"), appleId.VARNEL_NOTARY_TEAM_ID);
    assert.equal(argAfter(submit, "--password"), appleId.VARNEL_NOTARY_PASSWORD);
    assert.equal(called(result.calls, "xcrun", "stapler", "staple", pkg).length, 1);
    assert.ok(called(result.calls, "spctl", "--assess", "--type", "install").some((call) => call.at(-1) === pkg));
    assertLeftClean(ws, result);
  });

  test("by hand: identities from the maker's own keychains and a saved notary profile; no temporary keychain", () => {
    const ws = macWorkspace();
    const env = { VARNEL_MAC_APP_IDENTITY: signing.VARNEL_MAC_APP_IDENTITY, VARNEL_MAC_INSTALLER_IDENTITY: signing.VARNEL_MAC_INSTALLER_IDENTITY, VARNEL_NOTARY_PROFILE: "varnel-notary" };
    const result = run(ws, "mac-sign.sh", ["bundles", ws.build], env);
    assert.equal(result.status, 0, result.output);
    assert.equal(called(result.calls, "security").length, 0);
    assert.ok(called(result.calls, "codesign", "--force").every((call) => !call.includes("--keychain")));
    assert.equal(argAfter(called(result.calls, "xcrun", "notarytool", "submit")[0], "--keychain-profile"), "varnel-notary");
    assert.doesNotMatch(result.output, /^::/m, "workflow annotations outside a workflow");
  });

  test("each step needs only the identity it signs with", () => {
    const ws = macWorkspace();
    const appOnly = { VARNEL_MAC_APP_IDENTITY: signing.VARNEL_MAC_APP_IDENTITY };
    const bundlesSigned = run(ws, "mac-sign.sh", ["bundles", ws.build], appOnly);
    assert.equal(bundlesSigned.status, 0, bundlesSigned.output);
    assert.equal(called(bundlesSigned.calls, "codesign", "--force").length, 3);
    const installer = run(ws, "mac-sign.sh", ["installer", ws.build], appOnly);
    assert.notEqual(installer.status, 0);
    assert.match(installer.output, /signing needs VARNEL_MAC_INSTALLER_IDENTITY too/);
    assert.deepEqual(installer.calls, []);
    const installerOnly = run(ws, "mac-sign.sh", ["installer", ws.build], { VARNEL_MAC_INSTALLER_IDENTITY: signing.VARNEL_MAC_INSTALLER_IDENTITY });
    assert.equal(installerOnly.status, 0, installerOnly.output);
    assert.equal(called(installerOnly.calls, "productsign").length, 1);
  });

  test("signed without notarisation credentials: a warning, no submission", () => {
    const ws = macWorkspace();
    const result = run(ws, "mac-sign.sh", ["bundles", ws.build], { ...onRunner, ...signing });
    assert.equal(result.status, 0, result.output);
    assert.equal(called(result.calls, "codesign", "--force").length, 3);
    assert.match(result.output, /^::warning title=Not notarised::/m);
    assert.equal(called(result.calls, "xcrun").length, 0);
    assertLeftClean(ws, result);
  });

  const { VARNEL_MAC_CERTIFICATES_PASSWORD, ...withoutPassword } = signing;
  const { VARNEL_NOTARY_ISSUER, ...keyWithoutIssuer } = apiKey;
  const refusals = [
    { name: "a certificate without its password", env: withoutPassword, says: /VARNEL_MAC_CERTIFICATES_PASSWORD/ },
    { name: "notarisation credentials without a signing identity", env: apiKey, says: /no signing identity/ },
    { name: "an API key without its issuer", env: { ...signing, ...keyWithoutIssuer }, says: /VARNEL_NOTARY_ISSUER not set/ },
    { name: "two ways of notarising", env: { ...signing, ...apiKey, ...appleId }, says: /one way of notarising/ },
    { name: "a certificate that is not base64", env: { ...signing, VARNEL_MAC_CERTIFICATES_P12: "not base64 !!" }, says: /not base64/ },
    { name: "a stapling pause that is not a number of seconds", env: { ...signing, ...apiKey, VARNEL_STAPLE_PAUSE: "30s" }, says: /VARNEL_STAPLE_PAUSE is "30s"/ },
  ];
  for (const { name, env, says } of refusals) {
    test(`refuses ${name}, naming what is missing and nothing secret`, () => {
      const ws = macWorkspace();
      const result = run(ws, "mac-sign.sh", ["bundles", ws.build], { ...onRunner, ...env });
      assert.notEqual(result.status, 0);
      assert.match(result.output, /^::error title=Signing failed::/m);
      assert.match(result.output, says);
      assert.equal(called(result.calls, "codesign").length, 0, "signed although the secrets are incomplete");
      assertLeftClean(ws, result);
    });
  }

  const failures = [
    {
      name: "the notary service refuses: its log is printed and nothing is stapled",
      env: { ...signing, ...apiKey, STAND_IN_NOTARY_STATUS: "Invalid" },
      says: /did not accept Varnel-bundles\.zip \(status "Invalid"\)/,
      check: (calls) => {
        assert.equal(called(calls, "xcrun", "notarytool", "log", "2d7e6a4c-0000-4000-8000-000000000001").length, 1);
        assert.equal(called(calls, "xcrun", "stapler").length, 0);
      },
    },
    {
      name: "one slice lacks the hardened runtime",
      env: { ...signing, ...apiKey, STAND_IN_UNHARDENED_ARCH: "arm64" },
      says: /Varnel\.vst3 \(arm64\) is not signed with the hardened runtime/,
      check: (calls) => assert.equal(called(calls, "xcrun").length, 0),
    },
  ];
  for (const { name, env, says, check } of failures) {
    test(`fails when ${name}; the keychain still goes`, () => {
      const ws = macWorkspace();
      const result = run(ws, "mac-sign.sh", ["bundles", ws.build], { ...onRunner, ...env });
      assert.notEqual(result.status, 0);
      assert.match(result.output, says);
      check(result.calls);
      assertLeftClean(ws, result);
    });
  }
});

describe("mac-sign.sh stapling: the notary service serves the ticket minutes after accepting", () => {
  const pause = { VARNEL_STAPLE_PAUSE: "1" };
  const cases = [
    { name: "the bundles' tickets, refused twice each, then served", step: "bundles", fails: 2 },
    { name: "the installer's ticket, refused twice, then served", step: "installer", fails: 2 },
    { name: "a ticket never served: the step fails after 10 tries", step: "bundles", fails: 99 },
  ];
  for (const { name, step, fails } of cases) {
    test(name, () => {
      const ws = macWorkspace();
      const items = step === "bundles" ? bundles.map((bundle) => path.join(ws.artefacts, bundle)) : [path.join(ws.build, "package/Varnel-1.2.0-macos.pkg")];
      const result = run(ws, "mac-sign.sh", [step, ws.build], { ...onRunner, ...signing, ...apiKey, ...pause, STAND_IN_STAPLE_FAILS: String(fails) });
      const staples = (item) => called(result.calls, "xcrun", "stapler", "staple", item).length;
      const validated = (item) => called(result.calls, "xcrun", "stapler", "validate", item).length;
      const sleeps = called(result.calls, "sleep");
      assert.ok(sleeps.every((call) => call.join(" ") === "sleep 1"), "the pause is not VARNEL_STAPLE_PAUSE's");

      if (fails < 10) {
        assert.equal(result.status, 0, result.output);
        for (const item of items) {
          assert.equal(staples(item), fails + 1, `${item}: not tried until served`);
          assert.equal(validated(item), 1, `${item}: the ticket is not validated`);
          const ticket = step === "bundles" ? readFileSync(path.join(item, "Contents/CodeResources"), "utf8") : readFileSync(item, "utf8");
          assert.equal(ticket.match(/ticket/g).length, 1, `${item}: not stapled once`);
        }
        assert.equal(sleeps.length, fails * items.length, "a pause after each refusal, none after a ticket");
      } else {
        assert.notEqual(result.status, 0);
        assert.match(result.output, /^::error title=Signing failed::Apple's notary service accepted Varnel\.vst3 but served no ticket to staple after 10 tries 1s apart/m);
        assert.deepEqual(items.map(staples), [10, 0, 0], "tried other than 10 times, or went on to the next bundle");
        assert.equal(sleeps.length, 9, "a pause between tries, none after the last");
        assert.equal(called(result.calls, "xcrun", "stapler", "validate").length + called(result.calls, "spctl").length, 0);
      }
      assertLeftClean(ws, result);
    });
  }
});

/** Each file and folder under a folder whose mode lacks read for all (and search, for a folder). */
function unreadableUnder(folder) {
  return readdirSync(folder, { recursive: true })
    .map((entry) => path.join(folder, entry))
    .filter((file) => {
      const { mode } = lstatSync(file);
      const wanted = lstatSync(file).isDirectory() ? 0o555 : 0o444;
      return !lstatSync(file).isSymbolicLink() && (mode & wanted) !== wanted;
    })
    .map((file) => path.relative(folder, file));
}

describe("what ships is readable by all, whatever the umask of the shell that signs and packages it", () => {
  for (const umask of ["022", "077"]) {
    test(`mac-sign.sh bundles under umask ${umask}: the seals and tickets are readable by all; the secrets are their owner's alone`, () => {
      const ws = macWorkspace();
      // The stand-ins refuse an API key or a certificate that others can read.
      const result = run(ws, "mac-sign.sh", ["bundles", ws.build], { ...signing, ...apiKey }, { umask });
      assert.equal(result.status, 0, result.output);
      for (const bundle of bundles) {
        assert.ok(existsSync(path.join(ws.artefacts, bundle, "Contents/_CodeSignature/CodeResources")), "the stand-in wrote no seal");
        assert.deepEqual(unreadableUnder(path.join(ws.artefacts, bundle)), [], bundle);
      }
    });
  }

  test("package.sh under umask 077 makes a zip and an installer whose every file is readable by all, as mac-ci.sh shipped checks", () => {
    const ws = macWorkspace();
    // As a signing run under a maker's umask 077 once left them.
    const seal = path.join(ws.artefacts, "AU/Varnel.component/Contents/_CodeSignature");
    mkdirSync(seal, { mode: 0o700 });
    writeFileSync(path.join(seal, "CodeResources"), "seal", { mode: 0o600 });
    const packaged = run(ws, "package.sh", [ws.build], {}, { umask: "077" });
    assert.equal(packaged.status, 0, packaged.output);
    const components = called(packaged.calls, "pkgbuild").filter((call) => !call.includes("--analyze"));
    assert.deepEqual(components.map((call) => argAfter(call, "--install-location")), ["/Library/Audio/Plug-Ins/VST3", "/Library/Audio/Plug-Ins/Components"]);
    const checked = run(ws, "mac-ci.sh", ["shipped"]);
    assert.equal(checked.status, 0, checked.output);
    assert.match(checked.output, /every file readable by all/);
  });

  // Archives made by the stand-ins from a folder whose modes the case sets.
  const faults = [
    { name: "an owner-only seal in the installer", archive: "pkg", path: "Varnel.component/Contents/_CodeSignature/CodeResources", mode: 0o600, says: /Varnel-1\.2\.0-macos\.pkg component\.pkg: \.\/Varnel\.component\/Contents\/_CodeSignature\/CodeResources \(-rw-------\)/ },
    { name: "an installer root the plug-in folder would take as owner-only", archive: "pkg", path: ".", mode: 0o700, says: /component\.pkg: \. \(drwx------\)/ },
    { name: "a folder of the zip that others cannot search", archive: "zip", path: "Varnel.vst3/Contents", mode: 0o744, says: /Varnel-1\.2\.0-macos\.zip: Varnel\.vst3\/Contents$/m },
  ];
  for (const { name, archive, path: where, mode, says } of faults) {
    test(`mac-ci.sh shipped fails on ${name}, naming it`, () => {
      const ws = macWorkspace();
      assert.equal(run(ws, "package.sh", [ws.build]).status, 0);
      const root = mkdtempSync(path.join(ws.dir, "root-"));
      chmodSync(root, 0o755);
      for (const bundle of ["Varnel.vst3", "Varnel.component"]) {
        mkdirSync(path.join(root, bundle, "Contents/_CodeSignature"), { recursive: true });
        writeFileSync(path.join(root, bundle, "Contents/_CodeSignature/CodeResources"), "seal");
      }
      chmodSync(path.join(root, where), mode);
      const tool = (name, ...args) => assert.equal(spawnSync(path.join(ws.bin, name), args, { env: { ...process.env, STAND_IN_LOG: ws.log } }).status, 0);
      const out = path.join(ws.build, "package/Varnel-1.2.0-macos");
      if (archive === "zip") tool("ditto", "-c", "-k", root, `${out}.zip`);
      else {
        tool("pkgbuild", "--root", root, path.join(ws.dir, "component.pkg"));
        tool("productbuild", "--package", path.join(ws.dir, "component.pkg"), `${out}.pkg`);
      }
      const result = run(ws, "mac-ci.sh", ["shipped"]);
      assert.equal(result.status, 1, result.output);
      assert.match(result.output, /FAILED: not readable by all/);
      assert.match(result.output, says);
    });
  }
});

describe("mac-ci.sh auval: the component is registered before auval validates it", () => {
  const cases = [
    { name: "listed on the third look", listsFrom: 3, status: 0, looks: 3, validated: true },
    { name: "never listed", listsFrom: 99, status: 1, looks: 5, validated: false },
  ];
  for (const { name, listsFrom, status, looks, validated } of cases) {
    test(name, () => {
      const ws = macWorkspace();
      const result = run(ws, "mac-ci.sh", ["auval"], { STAND_IN_AUVAL_LISTS_FROM: String(listsFrom) });
      assert.equal(result.status, status, result.output);
      assert.ok(existsSync(path.join(ws.dir, "home/Library/Audio/Plug-Ins/Components/Varnel.component/Contents/Info.plist")), "the component is not where auval looks");
      const sequence = result.calls.map(([tool, ...args]) => [tool, ...args].join(" "));
      assert.equal(sequence[0], "plutil -extract AudioComponents.0.type raw -o - " + path.join(ws.dir, "home/Library/Audio/Plug-Ins/Components/Varnel.component/Contents/Info.plist"));
      assert.equal(sequence[1], "killall -9 AudioComponentRegistrar");
      assert.equal(sequence.filter((call) => call === "auval -a").length, looks);
      assert.equal(sequence.filter((call) => call.startsWith("sleep ")).length, looks - 1, "a wait between looks, none after the last");
      assert.deepEqual(sequence.filter((call) => call.startsWith("auval -v")), validated ? ["auval -v aufx Vnfx Vrnl"] : []);
      if (!validated) assert.match(result.output, /FAILED: auval -a does not list aufx Vnfx Vrnl after 5 attempts/);
    });
  }
});

// The page SDK as a package, without a browser: each entry point's declared
// values against its modules' exports, a page that misuses the SDK failing to
// type-check with the expected errors, the README's examples type-checked as
// written, the numbers the docs give, and what works outside a window.

import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import ts from "typescript";

import { sdkDir } from "./sdk-harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const typesDir = path.join(here, "sdk-types");

const entryPoints = [
  { specifier: "@varnel/page-sdk", module: "index.js", types: "index.d.ts" },
  { specifier: "@varnel/page-sdk/mock", module: "mock.js", types: "mock.d.ts" },
  { specifier: "@varnel/page-sdk/testing", module: "testing.js", types: "testing.d.ts" },
];

const sdkModule = (file) => import(pathToFileURL(path.join(sdkDir, file)).href);

// The example page's compiler options (strict, the package's names mapped to web/sdk).
const config = ts.getParsedCommandLineOfConfigFile(path.join(typesDir, "tsconfig.json"), {}, {
  ...ts.sys,
  onUnRecoverableConfigFileDiagnostic: (d) => {
    throw new Error(ts.flattenDiagnosticMessageText(d.messageText, "\n"));
  },
});

// Parsed once for every check (the DOM's types above all).
const parsedFiles = new Map();

/** Type-checks real files and virtual ones ({ name in sdk-types: text }); answers the program and its diagnostics. */
function typeCheck(files, virtual = {}) {
  const texts = new Map(Object.entries(virtual).map(([name, text]) => [path.join(typesDir, name), text]));
  const host = ts.createCompilerHost(config.options);
  const getSourceFile = host.getSourceFile.bind(host);
  host.getSourceFile = (name, language, ...rest) => {
    if (texts.has(name)) {
      return ts.createSourceFile(name, texts.get(name), language);
    }
    if (!parsedFiles.has(name)) {
      parsedFiles.set(name, getSourceFile(name, language, ...rest));
    }
    return parsedFiles.get(name);
  };
  const fileExists = host.fileExists.bind(host);
  host.fileExists = (name) => texts.has(name) || fileExists(name);
  const readFile = host.readFile.bind(host);
  host.readFile = (name) => (texts.has(name) ? texts.get(name) : readFile(name));
  const rootNames = [...files.map((f) => path.join(typesDir, f)), ...texts.keys()];
  const program = ts.createProgram({ rootNames, options: config.options, host });
  const diagnostics = ts.getPreEmitDiagnostics(program).map((d) => {
    const where = d.file ? d.file.getLineAndCharacterOfPosition(d.start ?? 0) : { line: -1 };
    return { file: d.file ? path.basename(d.file.fileName) : "", line: where.line + 1, code: `TS${d.code}`, text: ts.flattenDiagnosticMessageText(d.messageText, " ") };
  });
  return { program, diagnostics };
}

// What the README's examples leave to the page.
const readmePrelude = [
  "declare function showProgress(name: string, fraction: number): void;",
  "declare function showHint(text: string): void;",
  "declare function upload(name: string, bytes: Uint8Array<ArrayBuffer>): Promise<void>;",
  "declare const renderedBlob: Blob;",
  "declare function resumeJob(jobId: string): void;",
  "export {};",
].join("\n");

async function readmeExamples() {
  const readme = await readFile(path.join(root, "README.md"), "utf8");
  const start = readme.indexOf("## For web developers");
  const section = readme.slice(start, readme.indexOf("\n## ", start + 1));
  return [...section.matchAll(/```js\n([\s\S]*?)```/g)].map((m) => m[1]);
}

// One program for every text that must type-check (checking the DOM's types is the slow part):
// each entry point's runtime exports used as values, the code unions, and the README's examples.
let passing;
function passingProgram() {
  passing ??= (async () => {
    const uses = [];
    for (const [i, entry] of entryPoints.entries()) {
      const names = Object.keys(await sdkModule(entry.module)).sort();
      uses.push(`import * as entry${i} from "${entry.specifier}";\nexport const values${i} = [${names.map((n) => `entry${i}.${n}`).join(", ")}];`);
    }
    const examples = await readmeExamples();
    return typeCheck([], {
      "entry-points.ts": uses.join("\n"),
      "codes.ts": 'export type { BridgeErrorCode, FileDropCode } from "@varnel/page-sdk";',
      ...Object.fromEntries(examples.map((block, i) => [`readme-example-${i + 1}.ts`, `${readmePrelude}\n${block}`])),
    });
  })();
  return passing;
}

describe("the SDK's types", () => {
  test("each entry point declares exactly the values its module exports, usable as values", async () => {
    const { program, diagnostics } = await passingProgram();
    const entryErrors = diagnostics.filter((d) => d.file === "entry-points.ts" || d.file.endsWith(".d.ts"));
    assert.deepEqual(entryErrors.map((d) => `${d.file}:${d.line} ${d.code} ${d.text}`), [], "a runtime export is not declared as a value");

    // And the other way: nothing declared as a value that the module does not export.
    const checker = program.getTypeChecker();
    for (const entry of entryPoints) {
      const source = program.getSourceFile(path.join(sdkDir, entry.types));
      const declared = checker
        .getExportsOfModule(checker.getSymbolAtLocation(source))
        .filter((symbol) => {
          const target = symbol.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(symbol) : symbol;
          return (target.flags & ts.SymbolFlags.Value) !== 0;
        })
        .map((symbol) => symbol.name)
        .sort();
      assert.deepEqual(declared, Object.keys(await sdkModule(entry.module)).sort(), entry.types);
    }
  });

  test("the declared code unions hold every code the SDK gives, and no other", async () => {
    const codes = await sdkModule("codes.js");
    const { program } = await passingProgram();
    const checker = program.getTypeChecker();
    const index = program.getSourceFile(path.join(sdkDir, "index.d.ts"));
    const members = (name) => {
      const symbol = checker.getExportsOfModule(checker.getSymbolAtLocation(index)).find((s) => s.name === name);
      return checker.getDeclaredTypeOfSymbol(symbol).types.map((t) => t.value).sort();
    };
    const unique = (list) => [...new Set(list)].sort();
    assert.deepEqual(members("BridgeErrorCode"), unique([...codes.messageCodes.map((r) => r.code), ...Object.values(codes.sdkCodes)]));
    assert.deepEqual(members("FileDropCode"), unique([...codes.dropMessageCodes.map((r) => r.code), codes.dropFailedCode]));
  });

  test("the README's examples for web developers type-check as written", async () => {
    assert.ok((await readmeExamples()).length >= 2, "the README's examples were not found");
    const { diagnostics } = await passingProgram();
    const errors = diagnostics.filter((d) => d.file.startsWith("readme-example-"));
    assert.deepEqual(errors.map((d) => `${d.file}:${d.line - readmePrelude.split("\n").length} ${d.code} ${d.text}`), []);
  });

  test("a page that misuses the SDK fails to type-check, with the errors marked on its lines and no others", async () => {
    const text = await readFile(path.join(typesDir, "misuse-page.ts"), "utf8");
    const expected = text
      .split("\n")
      .flatMap((line, i) => [...line.matchAll(/\/\/ error (TS\d+)/g)].map((m) => `line ${i + 1}: ${m[1]}`));
    assert.ok(expected.length >= 10, "the misuse page lost its marks");
    const { diagnostics } = typeCheck(["misuse-page.ts"]);
    const found = diagnostics.map((d) => `${d.file === "misuse-page.ts" ? `line ${d.line}` : d.file}: ${d.code}`);
    assert.deepEqual(found.sort(), expected.sort(), diagnostics.map((d) => `${d.line}: ${d.code} ${d.text}`).join("\n"));
  });
});

describe("the SDK's docs and versions", () => {
  test("the docs give the SDK's own numbers for its chunks, read-ahead, chunks on their way and time-out", async () => {
    const sdk = await sdkModule("index.js");
    const pages = (await readdir(path.join(root, "docs"))).filter((file) => file.endsWith(".md")).map((file) => `docs/${file}`);
    assert.ok(pages.includes("docs/protocol.md"));
    for (const doc of ["README.md", ...pages]) {
      const text = await readFile(path.join(root, doc), "utf8");
      const named = [...text.matchAll(/`([A-Z_]+)` \((\d+)\)/g)].map((m) => [m[1], Number(m[2])]);
      for (const [name, value] of named) {
        assert.equal(value, sdk[name], `${doc} gives ${name} as ${value}`);
      }
      if (doc === "docs/protocol.md") {
        assert.deepEqual(named.map(([name]) => name).filter((n) => n.endsWith("_AHEAD_CHUNKS")).sort(), ["READ_AHEAD_CHUNKS", "WRITE_AHEAD_CHUNKS"]);
      }
    }
  });

  test("the protocol's table of the plug-in's messages gives each message the code and kind the SDK gives it", async () => {
    const { messageCodes } = await sdkModule("codes.js");
    const text = await readFile(path.join(root, "docs/protocol.md"), "utf8");
    const section = text.slice(text.indexOf("## Error codes"), text.indexOf("Codes the SDK gives itself"));
    const documented = [...section.matchAll(/^\| (.+) \| ([a-z0-9-]+) \| ([a-z]+) \|$/gm)].map(([, message, code, kind]) => `${message} -> ${code} (${kind})`);
    // A prefix row's text goes on after a colon; the suffix row is the unsupported shape.
    const expected = messageCodes
      .filter((row) => !row.suffix && row.code !== "method-unsupported")
      .map((row) => `"${row.message}${row.prefix ? "…" : ""}" -> ${row.code} (${row.kind})`);
    assert.deepEqual(documented.slice(0, expected.length), expected);
    assert.deepEqual(documented.slice(expected.length), ['the unsupported shape, "Native login pairing is not used by this build." -> method-unsupported (unsupported)']);
  });

  test("the protocol names the characters of an export's file name that become `_`, and they are the ones that do", async () => {
    const { sanitizeDragOutFileName } = await sdkModule("testing.js");
    const text = await readFile(path.join(root, "docs/protocol.md"), "utf8");
    const listed = /each of `([^`]+)`\s+becomes `_`/.exec(text)[1].split(" ");
    // Every printable ASCII character but the path separators, which cut the name instead.
    const printable = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i)).filter((c) => c !== "/" && c !== "\\");
    const changed = printable.filter((c) => sanitizeDragOutFileName(`a${c}b.wav`) !== `a${c}b.wav`);
    assert.deepEqual(changed.sort(), listed.sort());
    assert.ok(changed.every((c) => sanitizeDragOutFileName(`a${c}b.wav`) === "a_b.wav"));
    const controls = Array.from({ length: 32 }, (_, i) => String.fromCharCode(i));
    assert.deepEqual(controls.filter((c) => sanitizeDragOutFileName(`a${c}b.wav`) !== "a_b.wav"), []);
    assert.deepEqual(["a/b.wav", "a\\b.wav"].map(sanitizeDragOutFileName), ["b.wav", "b.wav"]);
  });

  test("SDK_VERSION is the package's version, and checkBridgeVersion holds a bridge to it", async () => {
    const sdk = await sdkModule("index.js");
    const packageJson = JSON.parse(await readFile(path.join(sdkDir, "package.json"), "utf8"));
    assert.equal(sdk.SDK_VERSION, packageJson.version);
    // Without a bridge and without a version there is nothing to compare.
    assert.equal(sdk.checkBridgeVersion(), null);
    const rows = [
      ["0.1.0", true],
      ["0.1.12", true],
      ["0.1.0-beta.2", true],
      ["0.2.0", false],
      ["1.1.0", false],
      ["", false],
      ["__VN_BRIDGE_VERSION__", false],
      ["0.1", false],
    ];
    for (const [bridgeVersion, compatible] of rows) {
      assert.deepEqual(sdk.checkBridgeVersion(bridgeVersion), { sdkVersion: sdk.SDK_VERSION, bridgeVersion, compatible }, bridgeVersion);
    }
  });

  test("outside a window the mock bridge says why it cannot install; the mock session works there", async () => {
    const { installMockBridge } = await sdkModule("mock.js");
    assert.throws(() => installMockBridge(), (error) => /window/.test(error.message) && /MockSession/.test(error.message));
    const { MockSession, loadInjectedBridgeScript } = await sdkModule("testing.js");
    assert.deepEqual(await new MockSession().handleBridgeCall("getAuthState"), { loggedIn: false });
    // The injected script ships with the package, its values filled as the plug-in fills them.
    const script = await loadInjectedBridgeScript({ hostKind: "au" });
    assert.match(script, /var hostKind = "au";/);
    assert.doesNotMatch(script, /__VN_[A-Z_]+__"/);
    // Without a window there is no bridge to capture through, and nothing throws outside the SDK's errors.
    const sdk = await sdkModule("index.js");
    await assert.rejects(sdk.captureTrack(), (error) => error instanceof sdk.BridgeError && error.code === "native-bridge-missing");
  });
});

// Import panel of the reference page, on the page SDK: takes each native
// drop, streams every staged file to its end (the SDK reads 1 MiB chunks,
// at most one ahead of the panel), hashes the bytes as they arrive
// (SHA-256, so a file of any size is never held whole in the page), shows
// the digest and then frees the file. Drops are handled one after another;
// a failed read is shown and the next drop still works.

import { onFileDrop } from "/sdk/index.js";
import { decodeBase64 } from "/sdk/base64.js";

const Sha256 = window.VarnelSha256;

// --- panel ---------------------------------------------------------------------

const formatBytes = (n) => window.VarnelApp.formatBytes(n);

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) {
    node.className = className;
  }
  if (text !== undefined) {
    node.textContent = text;
  }
  return node;
}

function init(panel) {
  const app = panel.app;
  const status = panel.status;
  const list = el("ul", "import-files");
  list.setAttribute("data-testid", "import-files");
  panel.body.appendChild(list);
  status.textContent = "Drag audio from your DAW onto the window to import it.";

  let queue = Promise.resolve();
  let dropCount = 0;

  function fileRow(file) {
    const row = el("li", "import-file");
    const head = el("div", "import-head");
    head.appendChild(el("span", "import-name", file.name));
    head.appendChild(el("span", "import-meta", formatBytes(file.size) + " · " + (file.type || "?")));
    const bar = el("progress", "import-progress");
    bar.max = 1;
    bar.value = 0;
    const line = el("div", "import-status", "waiting");
    row.appendChild(head);
    row.appendChild(bar);
    row.appendChild(line);
    list.insertBefore(row, list.firstChild);
    return { row, bar, line };
  }

  // Reads one dropped file to its end, hashing each chunk, then releases it.
  async function readFile(file) {
    const view = fileRow(file);
    const hash = new Sha256();
    let bytesRead = 0;
    let chunks = 0;
    let waitMs = 0;
    const started = performance.now();
    view.line.textContent = "reading…";
    try {
      // Released here rather than by the stream, so the release is reported.
      const reader = file.stream({
        release: false,
        onProgress: ({ loaded }) => {
          view.bar.value = file.size > 0 ? Math.min(1, loaded / file.size) : 1;
          view.line.textContent = formatBytes(loaded) + " read";
        },
      }).getReader();
      for (;;) {
        const asked = performance.now();
        const part = await reader.read();
        waitMs += performance.now() - asked;
        chunks += 1;
        if (part.done) {
          break;
        }
        hash.update(part.value);
        bytesRead += part.value.length;
      }
      // The final read that finds the end is not a chunk of its own unless
      // the file was empty.
      chunks = Math.max(1, chunks - 1);
      const ms = performance.now() - started;
      const sha256 = hash.hex();
      view.bar.value = 1;
      view.row.classList.add("done");
      view.line.textContent = "SHA-256 " + sha256 + " · " + formatBytes(bytesRead) + " in " + Math.round(ms) + " ms";
      view.line.setAttribute("data-sha256", sha256);
      app.report("import-file-read", {
        fileId: file.fileId,
        name: file.name,
        size: file.size,
        type: file.type,
        sha256,
        bytesRead,
        chunks,
        ms: Math.round(ms),
        bridgeMs: Math.round(waitMs),
      });
    } catch (error) {
      const message = error && error.message ? error.message : String(error);
      view.row.classList.add("failed");
      view.line.textContent = "failed: " + message;
      app.log("error", "import " + file.name + ": " + message);
      app.report("import-file-error", { fileId: file.fileId, name: file.name, bytesRead, message, code: error && error.code });
    }
    await app.callBridge("releaseDroppedFile", { fileId: file.fileId }, () => file.release(), "import-release");
  }

  function showEmptyDrop(drop) {
    const row = el("li", "import-file rejected");
    row.appendChild(el("div", "import-head", drop.message || "Nothing was imported."));
    const rejected = drop.rejectedFileCount;
    row.appendChild(el("div", "import-meta", rejected + " item" + (rejected === 1 ? "" : "s") + " rejected"));
    if (drop.textPreview) {
      row.appendChild(el("pre", "import-preview", drop.textPreview));
    }
    list.insertBefore(row, list.firstChild);
    app.report("import-drop-empty", {
      message: drop.message || "",
      code: drop.code ?? null,
      rejectedFileCount: rejected,
      textPreview: drop.textPreview === undefined ? null : drop.textPreview,
    });
  }

  function handleDrop(drop) {
    const files = drop.files;
    dropCount += 1;
    status.textContent = "Drop " + dropCount + ": " + files.length + " file" + (files.length === 1 ? "" : "s") +
      (drop.rejectedFileCount ? ", " + drop.rejectedFileCount + " rejected" : "");
    if (files.length === 0) {
      showEmptyDrop(drop);
      return;
    }
    if (!app.nativeBridge()) {
      showEmptyDrop({ message: "bridge unavailable: the files cannot be read", rejectedFileCount: files.length });
      return;
    }
    for (const file of files) {
      queue = queue.then(() => readFile(file), () => {});
    }
    queue = queue.then(() => {
      app.report("import-drop-done", { files: files.length });
    });
  }

  // The transfer benchmark reads drops itself (?bench=1).
  if (new URLSearchParams(location.search).get("bench") !== "1") {
    onFileDrop(handleDrop);
  }

  // ?fetchFile=<name>: the same read and hash over a plain HTTP fetch of a
  // file the serving server registered, as the benchmarks' baseline.
  const fetchName = new URLSearchParams(location.search).get("fetchFile");
  if (fetchName && /^[A-Za-z0-9._-]+$/.test(fetchName)) {
    queue = queue.then(() => fetchAndHash(fetchName));
  }
}

async function fetchAndHash(name) {
  const hash = new Sha256();
  let bytesRead = 0;
  const started = performance.now();
  try {
    const response = await fetch("/__files/" + name, { cache: "no-store" });
    if (!response.ok || !response.body) {
      throw new Error("HTTP " + response.status);
    }
    const reader = response.body.getReader();
    for (let part = await reader.read(); !part.done; part = await reader.read()) {
      hash.update(part.value);
      bytesRead += part.value.length;
    }
    window.VarnelApp.report("import-fetch-read", {
      name, bytesRead, sha256: hash.hex(), ms: Math.round(performance.now() - started),
    });
  } catch (error) {
    window.VarnelApp.report("import-fetch-error", { name, message: String((error && error.message) || error) });
  }
}

// --- operating-system drags --------------------------------------------------
// WebKitGTK shows a file dragged in from another application as
// "text/uri-list" only, never as "Files", so the plug-in's script would not
// take it for a file drag and the plug-in would never raise its drop
// catcher. Such a drag is announced once more as a file drag, which the
// script reports as usual (or ignores off the import routes). The drop must
// never reach the web view either: its default is to navigate to the file.

const ANNOUNCE_EVERY_MS = 500;
let announcedAt = 0;

function dragTypes(event) {
  try {
    return Array.prototype.slice.call(event.dataTransfer.types).map(String);
  } catch (error) {
    return [];
  }
}

function carriesUris(event) {
  const types = dragTypes(event);
  return types.indexOf("text/uri-list") !== -1 || types.indexOf("Files") !== -1;
}

function announceFileDrag(event) {
  if (!event.isTrusted || !event.dataTransfer || !carriesUris(event)) {
    return;
  }
  event.preventDefault();
  if (dragTypes(event).indexOf("Files") !== -1 || typeof DataTransfer !== "function" || typeof DragEvent !== "function") {
    return;
  }
  const now = Date.now();
  if (now - announcedAt < ANNOUNCE_EVERY_MS) {
    return;
  }
  announcedAt = now;
  try {
    const transfer = new DataTransfer();
    transfer.items.add(new File([], "dragged"));
    window.dispatchEvent(new DragEvent(event.type, { dataTransfer: transfer }));
  } catch (error) {
    // Without constructible drag data the drag stays a plain web-view drag.
  }
}

window.addEventListener("dragenter", announceFileDrag, true);
window.addEventListener("dragover", announceFileDrag, true);
window.addEventListener("drop", function (event) {
  if (carriesUris(event)) {
    event.preventDefault();
  }
}, true);

// Exposed for the page's benchmarks and for tests of the pieces.
window.VarnelImport = { Sha256: Sha256, decodeBase64: decodeBase64 };

if (window.VarnelApp && typeof window.VarnelApp.registerPanel === "function") {
  window.VarnelApp.registerPanel("import", init);
}

// Import panel of the reference page: takes the plug-in's "vn-native-file-drop"
// event, reads every staged file to its end in 1 MiB chunks through
// "readDroppedFileChunk", hashes the bytes as they arrive (SHA-256, so a file
// of any size is never held whole in the page), shows the digest and then
// frees the file with "releaseDroppedFile". Drops are handled one after
// another; a failed read is shown and the next drop still works.
(function () {
  "use strict";

  var CHUNK_BYTES = 1048576;

  var Sha256 = window.VarnelSha256;

  // Base64 to bytes in one pass over the text: no growing strings, one
  // buffer per chunk.
  var B64 = new Int16Array(128).fill(-1);
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/".split("").forEach(function (ch, i) {
    B64[ch.charCodeAt(0)] = i;
  });

  function decodeBase64(text) {
    text = String(text);
    var length = text.length;
    while (length > 0 && text.charCodeAt(length - 1) === 61) {
      length--;
    }
    if ((text.length & 3) !== 0 || text.length - length > 2) {
      throw new Error("the chunk is not valid Base64");
    }
    var out = new Uint8Array((length * 3) >> 2);
    var o = 0, acc = 0, bits = 0;
    for (var i = 0; i < length; i++) {
      var c = text.charCodeAt(i);
      var v = c < 128 ? B64[c] : -1;
      if (v < 0) {
        throw new Error("the chunk is not valid Base64");
      }
      acc = ((acc << 6) | v) & 0xffffff;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out[o++] = (acc >> bits) & 255;
      }
    }
    return out;
  }

  // --- panel ---------------------------------------------------------------------

  function formatBytes(n) {
    if (n >= 1048576) {
      return (n / 1048576).toFixed(1) + " MiB";
    }
    if (n >= 1024) {
      return (n / 1024).toFixed(1) + " KiB";
    }
    return n + " B";
  }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  }

  function resultError(result) {
    if (!result || typeof result !== "object") {
      return "no answer object";
    }
    return result.message ? String(result.message) : "the bridge answered " + JSON.stringify(result);
  }

  function init(panel) {
    var app = panel.app;
    var status = panel.status;
    var list = el("ul", "import-files");
    list.setAttribute("data-testid", "import-files");
    panel.body.appendChild(list);
    status.textContent = "Drag audio from your DAW onto the window to import it.";

    var queue = Promise.resolve();
    var dropCount = 0;

    function fileRow(file) {
      var row = el("li", "import-file");
      var head = el("div", "import-head");
      head.appendChild(el("span", "import-name", String(file.name)));
      head.appendChild(el("span", "import-meta", formatBytes(Number(file.size) || 0) + " · " + String(file.type || "?")));
      var bar = el("progress", "import-progress");
      bar.max = 1;
      bar.value = 0;
      var line = el("div", "import-status", "waiting");
      row.appendChild(head);
      row.appendChild(bar);
      row.appendChild(line);
      list.insertBefore(row, list.firstChild);
      return { row: row, bar: bar, line: line };
    }

    // Reads one staged file to `done`, hashing each chunk, then releases it.
    function readFile(bridge, file) {
      var view = fileRow(file);
      var fileId = String(file.fileId);
      var expected = Number(file.size) || 0;
      var hash = new Sha256();
      var offset = 0;
      var chunks = 0;
      var waitMs = 0;
      var started = performance.now();

      function fail(message) {
        view.row.classList.add("failed");
        view.line.textContent = "failed: " + message;
        app.log("error", "import " + file.name + ": " + message);
        app.report("import-file-error", { fileId: fileId, name: String(file.name), bytesRead: offset, message: message });
      }

      function next() {
        var asked = performance.now();
        return Promise.resolve(bridge.readDroppedFileChunk({ fileId: fileId, offset: offset, size: CHUNK_BYTES })).then(function (result) {
          waitMs += performance.now() - asked;
          if (!result || result.ok !== true) {
            throw new Error(resultError(result));
          }
          if (Number(result.offset) !== offset) {
            throw new Error("chunk at " + result.offset + " where " + offset + " was asked");
          }
          var bytes = decodeBase64(result.base64 || "");
          if (bytes.length !== Number(result.size)) {
            throw new Error("chunk of " + bytes.length + " bytes announced as " + result.size);
          }
          hash.update(bytes);
          offset += bytes.length;
          chunks += 1;
          view.bar.value = expected > 0 ? Math.min(1, offset / expected) : 1;
          view.line.textContent = formatBytes(offset) + " read";
          if (result.done === true) {
            return;
          }
          if (bytes.length === 0) {
            throw new Error("the bridge answered an empty chunk before the end");
          }
          return next();
        });
      }

      view.line.textContent = "reading…";
      return next().then(function () {
        var ms = performance.now() - started;
        var sha256 = hash.hex();
        view.bar.value = 1;
        view.row.classList.add("done");
        view.line.textContent = "SHA-256 " + sha256 + " · " + formatBytes(offset) + " in " + Math.round(ms) + " ms";
        view.line.setAttribute("data-sha256", sha256);
        app.report("import-file-read", {
          fileId: fileId,
          name: String(file.name),
          size: expected,
          type: String(file.type || ""),
          sha256: sha256,
          bytesRead: offset,
          chunks: chunks,
          ms: Math.round(ms),
          bridgeMs: Math.round(waitMs),
        });
      }, function (error) {
        fail(error && error.message ? error.message : String(error));
      }).then(function () {
        return app.callBridge("releaseDroppedFile", { fileId: fileId }, function () {
          return bridge.releaseDroppedFile({ fileId: fileId });
        }, "import-release");
      });
    }

    function showEmptyDrop(detail) {
      var row = el("li", "import-file rejected");
      row.appendChild(el("div", "import-head", String(detail.message || "Nothing was imported.")));
      var rejected = Number(detail.rejectedFileCount) || 0;
      row.appendChild(el("div", "import-meta", rejected + " item" + (rejected === 1 ? "" : "s") + " rejected"));
      if (detail.textPreview) {
        row.appendChild(el("pre", "import-preview", String(detail.textPreview)));
      }
      list.insertBefore(row, list.firstChild);
      app.report("import-drop-empty", {
        message: String(detail.message || ""),
        rejectedFileCount: rejected,
        textPreview: detail.textPreview === undefined ? null : String(detail.textPreview),
      });
    }

    function handleDrop(detail) {
      detail = detail && typeof detail === "object" ? detail : {};
      var files = Array.isArray(detail.files) ? detail.files.filter(function (f) { return f && f.fileId; }) : [];
      dropCount += 1;
      status.textContent = "Drop " + dropCount + ": " + files.length + " file" + (files.length === 1 ? "" : "s") +
        (detail.rejectedFileCount ? ", " + detail.rejectedFileCount + " rejected" : "");
      if (files.length === 0) {
        showEmptyDrop(detail);
        return queue;
      }
      var bridge = app.nativeBridge();
      if (!bridge) {
        showEmptyDrop({ message: "bridge unavailable: the files cannot be read", rejectedFileCount: files.length });
        return queue;
      }
      files.forEach(function (file) {
        queue = queue.then(function () { return readFile(bridge, file); }, function () {});
      });
      queue = queue.then(function () {
        app.report("import-drop-done", { files: files.length });
      });
      return queue;
    }

    app.on("native-file-drop", handleDrop);

    // ?fetchFile=<name>: the same read and hash over a plain HTTP fetch of a
    // file the serving server registered, as the benchmarks' baseline.
    var fetchName = new URLSearchParams(location.search).get("fetchFile");
    if (fetchName && /^[A-Za-z0-9._-]+$/.test(fetchName)) {
      queue = queue.then(function () { return fetchAndHash(fetchName); });
    }
  }

  function fetchAndHash(name) {
    var hash = new Sha256();
    var bytesRead = 0;
    var started = performance.now();
    return fetch("/__files/" + name, { cache: "no-store" }).then(function (response) {
      if (!response.ok || !response.body) {
        throw new Error("HTTP " + response.status);
      }
      var reader = response.body.getReader();
      function next() {
        return reader.read().then(function (part) {
          if (part.done) {
            return;
          }
          hash.update(part.value);
          bytesRead += part.value.length;
          return next();
        });
      }
      return next();
    }).then(function () {
      window.VarnelApp.report("import-fetch-read", {
        name: name, bytesRead: bytesRead, sha256: hash.hex(), ms: Math.round(performance.now() - started),
      });
    }, function (error) {
      window.VarnelApp.report("import-fetch-error", { name: name, message: String(error && error.message || error) });
    });
  }

  // --- operating-system drags --------------------------------------------------
  // WebKitGTK shows a file dragged in from another application as
  // "text/uri-list" only, never as "Files", so the plug-in's script would not
  // take it for a file drag and the plug-in would never raise its drop
  // catcher. Such a drag is announced once more as a file drag, which the
  // script reports as usual (or ignores off the import routes). The drop must
  // never reach the web view either: its default is to navigate to the file.

  var ANNOUNCE_EVERY_MS = 500;
  var announcedAt = 0;

  function dragTypes(event) {
    try {
      return Array.prototype.slice.call(event.dataTransfer.types).map(String);
    } catch (error) {
      return [];
    }
  }

  function carriesUris(event) {
    var types = dragTypes(event);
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
    var now = Date.now();
    if (now - announcedAt < ANNOUNCE_EVERY_MS) {
      return;
    }
    announcedAt = now;
    try {
      var transfer = new DataTransfer();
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
})();

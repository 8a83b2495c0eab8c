// Import panel of the reference page: takes the plug-in's "vn-native-file-drop"
// event, reads every staged file to its end in 1 MiB chunks through
// "readDroppedFileChunk", hashes the bytes as they arrive (SHA-256, so a file
// of any size is never held whole in the page), shows the digest and then
// frees the file with "releaseDroppedFile". Drops are handled one after
// another; a failed read is shown and the next drop still works.
(function () {
  "use strict";

  var CHUNK_BYTES = 1048576;

  // --- SHA-256, incremental ----------------------------------------------------
  // crypto.subtle only digests a whole buffer at once, which would mean
  // keeping the whole file; this one takes the bytes chunk by chunk.

  var K = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
  ]);

  function Sha256() {
    this.h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
    this.w = new Uint32Array(64);
    this.tail = new Uint8Array(64);
    this.tailLength = 0;
    this.length = 0;
  }

  Sha256.prototype.blocks = function (bytes, start, end) {
    var w = this.w, h = this.h;
    var h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4], h5 = h[5], h6 = h[6], h7 = h[7];
    for (var p = start; p + 64 <= end; p += 64) {
      var i, t1, t2, x, y;
      for (i = 0; i < 16; i++) {
        var j = p + i * 4;
        w[i] = (bytes[j] << 24) | (bytes[j + 1] << 16) | (bytes[j + 2] << 8) | bytes[j + 3];
      }
      for (i = 16; i < 64; i++) {
        x = w[i - 15];
        y = w[i - 2];
        w[i] = (((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3)) +
          (((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10)) + w[i - 7] + w[i - 16];
      }
      var a = h0, b = h1, c = h2, d = h3, e = h4, f = h5, g = h6, k = h7;
      for (i = 0; i < 64; i++) {
        t1 = (k + (((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7))) +
          ((e & f) ^ (~e & g)) + K[i] + w[i]) | 0;
        t2 = ((((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10))) +
          ((a & b) ^ (a & c) ^ (b & c))) | 0;
        k = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
      }
      h0 = (h0 + a) | 0; h1 = (h1 + b) | 0; h2 = (h2 + c) | 0; h3 = (h3 + d) | 0;
      h4 = (h4 + e) | 0; h5 = (h5 + f) | 0; h6 = (h6 + g) | 0; h7 = (h7 + k) | 0;
    }
    h[0] = h0; h[1] = h1; h[2] = h2; h[3] = h3; h[4] = h4; h[5] = h5; h[6] = h6; h[7] = h7;
  };

  Sha256.prototype.update = function (bytes) {
    var pos = 0;
    this.length += bytes.length;
    if (this.tailLength > 0) {
      var take = Math.min(64 - this.tailLength, bytes.length);
      this.tail.set(bytes.subarray(0, take), this.tailLength);
      this.tailLength += take;
      pos = take;
      if (this.tailLength < 64) {
        return;
      }
      this.blocks(this.tail, 0, 64);
      this.tailLength = 0;
    }
    var whole = pos + Math.floor((bytes.length - pos) / 64) * 64;
    this.blocks(bytes, pos, whole);
    this.tail.set(bytes.subarray(whole), 0);
    this.tailLength = bytes.length - whole;
  };

  Sha256.prototype.hex = function () {
    var padded = new Uint8Array(this.tailLength < 56 ? 64 : 128);
    padded.set(this.tail.subarray(0, this.tailLength));
    padded[this.tailLength] = 0x80;
    var bits = this.length * 8;
    var end = padded.length;
    // The bit length as a 64-bit big-endian number (exact up to 2^53 bits).
    var high = Math.floor(bits / 4294967296);
    var low = bits >>> 0;
    [high, low].forEach(function (word, n) {
      var at = end - 8 + n * 4;
      padded[at] = word >>> 24; padded[at + 1] = (word >>> 16) & 255;
      padded[at + 2] = (word >>> 8) & 255; padded[at + 3] = word & 255;
    });
    this.blocks(padded, 0, padded.length);
    return Array.prototype.map.call(this.h, function (word) {
      return ("0000000" + (word >>> 0).toString(16)).slice(-8);
    }).join("");
  };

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

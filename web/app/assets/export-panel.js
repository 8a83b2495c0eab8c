// Export panel: renders a short WAV in the page, streams it to the plug-in in
// Base64 chunks, and offers a handle that asks the plug-in for the native
// drag of the finished file while the mouse button is down.
//
// Query parameters for unattended runs: ?autoExport=<file name> exports on
// load, autoExportCount=N repeats it N times (same name), and
// probePointer=1 reports pointer positions so a test driving the real mouse
// can map screen to page coordinates.
(function () {
  "use strict";

  var app = window.VarnelApp;
  if (!app) {
    return;
  }

  var query = new URLSearchParams(location.search);
  var CHUNK_BYTES = 64 * 1024;
  var SAMPLE_RATE = 44100;
  var CHANNELS = 2;
  var DEFAULT_NAME = "varnel-sine.wav";

  // --- rendering -------------------------------------------------------------

  // 16-bit PCM WAV of a sine, the same tone in every channel.
  function renderSineWav(seconds, frequency) {
    var frames = Math.round(SAMPLE_RATE * seconds);
    var blockAlign = CHANNELS * 2;
    var dataBytes = frames * blockAlign;
    var bytes = new Uint8Array(44 + dataBytes);
    var view = new DataView(bytes.buffer);
    function ascii(offset, text) {
      for (var i = 0; i < text.length; i += 1) {
        bytes[offset + i] = text.charCodeAt(i);
      }
    }
    ascii(0, "RIFF");
    view.setUint32(4, 36 + dataBytes, true);
    ascii(8, "WAVE");
    ascii(12, "fmt ");
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, CHANNELS, true);
    view.setUint32(24, SAMPLE_RATE, true);
    view.setUint32(28, SAMPLE_RATE * blockAlign, true);
    view.setUint16(32, blockAlign, true);
    view.setUint16(34, 16, true);
    ascii(36, "data");
    view.setUint32(40, dataBytes, true);
    for (var frame = 0; frame < frames; frame += 1) {
      var sample = Math.round(Math.sin(2 * Math.PI * frequency * frame / SAMPLE_RATE) * 0.5 * 32767);
      for (var channel = 0; channel < CHANNELS; channel += 1) {
        view.setInt16(44 + frame * blockAlign + channel * 2, sample, true);
      }
    }
    return bytes;
  }

  function toBase64(bytes) {
    var text = "";
    // Small slices keep String.fromCharCode below argument-count limits.
    for (var i = 0; i < bytes.length; i += 8192) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    }
    return btoa(text);
  }

  function sha256Hex(bytes) {
    var hash = new window.VarnelSha256();
    hash.update(bytes);
    return Promise.resolve(hash.hex());
  }

  // --- transfer ------------------------------------------------------------------

  // A bridge answer counts as success only with ok === true; anything else
  // (error, unsupported, declined) carries its own message.
  function failureText(method, result) {
    if (result && typeof result === "object") {
      return method + ": " + (result.message || result.status || "failed");
    }
    return method + ": no answer object";
  }

  function call(method, payload) {
    var bridge = app.nativeBridge();
    return app.callBridge(method, payload, function () {
      return bridge[method](payload);
    }, "export-call");
  }

  // Streams `bytes` as `fileName`; resolves with the finish answer or
  // rejects with an Error whose message says which step failed. An open
  // transfer is cancelled on any failure so no staging file is left behind.
  function streamFile(fileName, bytes, onProgress) {
    var transferId = null;
    function fail(message) {
      var error = new Error(message);
      if (transferId === null) {
        return Promise.reject(error);
      }
      var id = transferId;
      transferId = null;
      return call("cancelCachedArtifactWrite", { transferId: id }).then(function () {
        throw error;
      });
    }
    return call("beginCachedArtifactWrite", { filename: fileName, mimeType: "audio/wav", size: bytes.length })
      .then(function (outcome) {
        if (outcome.error !== undefined) {
          return fail("beginCachedArtifactWrite: " + outcome.error);
        }
        if (!outcome.result || outcome.result.ok !== true || !outcome.result.transferId) {
          return fail(failureText("beginCachedArtifactWrite", outcome.result));
        }
        transferId = String(outcome.result.transferId);
        var chunkCount = Math.max(1, Math.ceil(bytes.length / CHUNK_BYTES));
        var index = 0;
        function next() {
          if (index >= chunkCount) {
            return call("finishCachedArtifactWrite", { transferId: transferId }).then(function (done) {
              if (done.error !== undefined) {
                return fail("finishCachedArtifactWrite: " + done.error);
              }
              if (!done.result || done.result.ok !== true) {
                // A failed finish has already dropped the transfer.
                transferId = null;
                return fail(failureText("finishCachedArtifactWrite", done.result));
              }
              transferId = null;
              return done.result;
            });
          }
          var chunk = bytes.subarray(index * CHUNK_BYTES, (index + 1) * CHUNK_BYTES);
          return call("appendCachedArtifactChunk", {
            transferId: transferId,
            chunkIndex: index,
            base64: toBase64(chunk),
          }).then(function (appended) {
            if (appended.error !== undefined) {
              return fail("appendCachedArtifactChunk: " + appended.error);
            }
            if (!appended.result || appended.result.ok !== true) {
              return fail(failureText("appendCachedArtifactChunk", appended.result));
            }
            index += 1;
            onProgress(index, chunkCount, appended.result.writtenBytes);
            return next();
          });
        }
        return next();
      });
  }

  // --- panel ----------------------------------------------------------------------

  app.registerPanel("export", function (panel) {
    var body = panel.body;
    body.innerHTML =
      '<div class="export-row">' +
      '  <input type="text" class="export-name" aria-label="file name" spellcheck="false">' +
      '  <button type="button" class="export-run">Render &amp; export</button>' +
      "</div>" +
      '<dl class="kv export-fields">' +
      '  <dt>file</dt><dd data-export="fileName">–</dd>' +
      '  <dt>size</dt><dd data-export="size">–</dd>' +
      '  <dt>id</dt><dd data-export="nativeFileId">–</dd>' +
      '  <dt>path</dt><dd data-export="path">–</dd>' +
      "</dl>" +
      '<div class="drag-handle" role="button" tabindex="0" aria-disabled="true" data-testid="drag-handle">' +
      "  Drag into the DAW</div>" +
      '<p class="note export-drag-status" aria-live="polite"></p>';

    var nameInput = body.querySelector(".export-name");
    var runButton = body.querySelector(".export-run");
    var handle = body.querySelector(".drag-handle");
    var dragStatus = body.querySelector(".export-drag-status");
    var status = panel.status;
    var finished = null;
    var busy = false;
    nameInput.value = query.get("autoExport") || DEFAULT_NAME;

    function show(field, value) {
      body.querySelector('[data-export="' + field + '"]').textContent =
        value === undefined || value === null || value === "" ? "–" : String(value);
    }

    function setStatus(text, isError) {
      status.textContent = text;
      status.classList.toggle("error-text", !!isError);
    }

    function handleRect() {
      var rect = handle.getBoundingClientRect();
      return { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
    }

    function exportOnce() {
      if (busy) {
        return Promise.resolve(null);
      }
      if (!app.nativeBridge()) {
        setStatus("bridge unavailable: cannot export", true);
        return Promise.resolve(null);
      }
      busy = true;
      runButton.disabled = true;
      var fileName = nameInput.value.trim() || DEFAULT_NAME;
      var bytes = renderSineWav(1, 440);
      setStatus("rendered " + bytes.length + " bytes, streaming…");
      return sha256Hex(bytes).then(function (digest) {
        return streamFile(fileName, bytes, function (done, count, written) {
          setStatus("chunk " + done + "/" + count + " (" + written + " bytes written)");
        }).then(function (result) {
          finished = result;
          show("fileName", result.fileName);
          show("size", result.size);
          show("nativeFileId", result.nativeFileId);
          show("path", result.path);
          handle.setAttribute("aria-disabled", "false");
          handle.classList.add("ready");
          setStatus("exported " + result.fileName);
          handle.scrollIntoView({ block: "nearest" });
          app.report("export-finished", {
            requestedName: fileName,
            fileName: result.fileName,
            path: result.path,
            size: result.size,
            nativeFileId: result.nativeFileId,
            sentBytes: bytes.length,
            sha256: digest,
            handle: handleRect(),
          });
          return result;
        });
      }).catch(function (error) {
        var message = error && error.message ? error.message : String(error);
        setStatus(message, true);
        app.log("error", "export failed: " + message);
        app.report("export-failed", { requestedName: fileName, message: message });
        return null;
      }).then(function (result) {
        busy = false;
        runButton.disabled = false;
        return result;
      });
    }

    function startDragOut(event) {
      if (event.button !== 0) {
        return;
      }
      // Keeps the page from starting a text selection or its own drag.
      event.preventDefault();
      if (!finished) {
        dragStatus.textContent = "export a file first";
        return;
      }
      var bridge = app.nativeBridge();
      var payload = { nativeFileId: finished.nativeFileId };
      dragStatus.textContent = "asking the plug-in for a drag…";
      app.callBridge("beginDragOutArtifact", payload, function () {
        return bridge.beginDragOutArtifact(payload);
      }, "export-call").then(function (outcome) {
        var result = outcome.result;
        var message;
        if (outcome.error !== undefined) {
          message = "drag-out failed: " + outcome.error;
        } else if (result && result.ok === true && result.status === "dragging") {
          message = "dragging " + (result.path || finished.fileName);
        } else {
          message = "drag-out declined: " + ((result && (result.message || result.status)) || "no answer");
        }
        dragStatus.textContent = message;
        dragStatus.classList.toggle("error-text", !(result && result.ok === true));
        app.report("drag-out", { nativeFileId: finished.nativeFileId, result: result, error: outcome.error });
      });
    }

    runButton.addEventListener("click", function () { exportOnce(); });
    if (typeof window.PointerEvent === "function") {
      handle.addEventListener("pointerdown", startDragOut);
    } else {
      handle.addEventListener("mousedown", startDragOut);
    }

    if (query.get("probePointer") === "1") {
      // Coarse on purpose: one report per move event is plenty for a test
      // that moves the mouse a handful of times.
      document.addEventListener("mousemove", function (event) {
        app.report("pointer-probe", { clientX: event.clientX, clientY: event.clientY, handle: handleRect() });
      });
    }

    var autoName = query.get("autoExport");
    if (autoName) {
      var runs = Math.max(1, Math.min(10, Math.floor(Number(query.get("autoExportCount")) || 1)));
      var chain = Promise.resolve();
      for (var i = 0; i < runs; i += 1) {
        chain = chain.then(exportOnce);
      }
    }
  });

  // Exposed for tests that check the renderer and digest on their own.
  window.VarnelExport = { renderSineWav: renderSineWav, sha256Hex: sha256Hex, CHUNK_BYTES: CHUNK_BYTES };
})();

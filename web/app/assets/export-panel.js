// Export panel, on the page SDK: renders a short WAV in the page, exports it
// to the plug-in in 64 KiB chunks (the SDK cancels the native transfer on any
// failure), and makes a handle that asks the plug-in for the native drag of
// the finished file while the mouse button is down.
//
// Query parameters for unattended runs: ?autoExport=<file name> exports on
// load, autoExportCount=N repeats it N times (same name), autoExportSeconds=N
// renders N seconds instead of one (a long transfer of many chunks), and
// probePointer=1 reports pointer positions so a test driving the real mouse
// can map screen to page coordinates.
import { attachDragOutHandle, exportFile } from "/sdk/index.js";

const app = window.VarnelApp;

if (app) {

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

  function sha256Hex(bytes) {
    var hash = new window.VarnelSha256();
    hash.update(bytes);
    return Promise.resolve(hash.hex());
  }

  // Streams `bytes` as `fileName`; resolves with the finished file or
  // rejects with a BridgeError (the SDK has cancelled the transfer by then).
  function streamFile(fileName, bytes, onProgress) {
    const chunkCount = Math.max(1, Math.ceil(bytes.length / CHUNK_BYTES));
    return exportFile(bytes, {
      filename: fileName,
      mimeType: "audio/wav",
      chunkBytes: CHUNK_BYTES,
      onProgress: (progress) => onProgress(progress.chunkIndex + 1, chunkCount, progress.loaded),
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
    var finished = null;
    var busy = false;
    var seconds = Math.max(1, Math.min(600, Math.floor(Number(query.get("autoExportSeconds")) || 1)));
    nameInput.value = query.get("autoExport") || DEFAULT_NAME;

    var setStatus = panel.setStatus;

    function show(field, value) {
      panel.showField("export", field, value);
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
      var bytes = renderSineWav(seconds, 440);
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
        var message = error && error.message ? String(error.message) : String(error);
        if (error && error.method) {
          message = error.method + ": " + message;
        }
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

    function showDrag(text, ok) {
      dragStatus.textContent = text;
      dragStatus.classList.toggle("error-text", !ok);
    }

    attachDragOutHandle(handle, {
      nativeFileId: function () { return finished && finished.nativeFileId; },
      onDrag: function (answer) {
        showDrag("dragging " + (answer.path || finished.fileName), true);
        app.report("drag-out", { nativeFileId: finished.nativeFileId, result: answer });
      },
      onError: function (error) {
        if (error.kind === "invalid") {
          showDrag("export a file first", false);
          return;
        }
        // A declined drag carries the plug-in's answer; a failed call its message.
        var verb = error.kind === "declined" ? "drag-out declined: " : "drag-out failed: ";
        showDrag(verb + error.message, false);
        app.report("drag-out", { nativeFileId: finished.nativeFileId, result: error.answer, error: error.message, code: error.code });
      },
    });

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
}

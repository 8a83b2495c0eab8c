// Varnel native bridge: injected by the plug-in's editor into every document
// its web view loads, before the page's own scripts and after the JUCE
// integration object exists. It reports page health to the plug-in, tells the
// editor when a file drag may need the native drop catcher, turns native events
// into DOM events, and installs window.__VN_NATIVE__, the page's only way to
// call the plug-in.
//
// The plug-in fills the quoted version/host values below by plain text
// replacement, so each of them must stay a double-quoted literal.
(function () {
  "use strict";

  var bridgeVersion = "__VN_BRIDGE_VERSION__";
  var pluginVersion = "__VN_PLUGIN_VERSION__";
  var releaseTag = "__VN_RELEASE_TAG__";
  var hostKind = "__VN_HOST_KIND__";
  var platform = "__VN_PLATFORM__";

  // Native calls waiting for their "__juce__complete": promise id -> resolve.
  var pendingCalls = {};
  var nextPromiseId = 1;

  var hasOwn = Object.prototype.hasOwnProperty;

  // Only these routes take native imports; the editor shows its drop catcher
  // nowhere else.
  var importRoutes = ["/vst", "/vst/", "/studio", "/studio/"];

  var unsupportedMessage = "JUCE native integration is unavailable.";

  // --- small helpers -------------------------------------------------------

  function getBackend() {
    var juce = window.__JUCE__;
    return juce && juce.backend ? juce.backend : null;
  }

  function backendCanListen() {
    var backend = getBackend();
    return !!backend && typeof backend.addEventListener === "function";
  }

  // A field that takes the first present, truthy value: texts become strings.
  function textOr(value, fallback) {
    return value ? String(value) : fallback;
  }

  // The same rule for numbers, which stay numbers.
  function valueOr(value, fallback) {
    return value ? value : fallback;
  }

  function errorMessage(error, fallback) {
    if (error && error.message) {
      return String(error.message);
    }
    return textOr(error, fallback);
  }

  function errorStack(error) {
    return error && error.stack ? String(error.stack) : "";
  }

  function currentHref() {
    try {
      var href = window.location ? window.location.href : undefined;
      return href === undefined || href === null ? "" : String(href);
    } catch (error) {
      return "";
    }
  }

  // Diagnostics must never disturb the page: a missing backend or a failing
  // emit is silently dropped.
  function emitDiagnostic(type, payload) {
    try {
      var backend = getBackend();
      if (!backend || typeof backend.emitEvent !== "function") {
        return;
      }
      var diagnostic = payload || {};
      diagnostic.type = type;
      diagnostic.href = currentHref();
      diagnostic.timestamp = new Date().toISOString();
      backend.emitEvent("vnWebViewDiagnostic", diagnostic);
    } catch (error) {
      // Nowhere left to report to.
    }
  }

  function getNativeImportDropRouteState() {
    var pathname = "";
    try {
      var value = window.location ? window.location.pathname : undefined;
      pathname = value === undefined || value === null ? "" : String(value);
    } catch (error) {
      pathname = "";
    }
    return { enabled: importRoutes.indexOf(pathname) !== -1, pathname: pathname };
  }

  function reportRoute() {
    emitDiagnostic("native-import-drop-route", getNativeImportDropRouteState());
  }

  // History changes report after the page's own code has run, so the new
  // location is the one seen.
  function scheduleRouteReport() {
    setTimeout(reportRoute, 0);
  }

  function wrapHistoryMethod(name) {
    var history = window.history;
    if (!history || typeof history[name] !== "function") {
      return;
    }
    var previous = history[name];
    history[name] = function () {
      var result = previous.apply(this, arguments);
      scheduleRouteReport();
      return result;
    };
  }

  function makeDomEvent(name, detail) {
    if (typeof CustomEvent === "function") {
      return new CustomEvent(name, { detail: detail });
    }
    var event = document.createEvent("CustomEvent");
    event.initCustomEvent(name, false, false, detail);
    return event;
  }

  function dispatchNativeEvent(name, payload, errorType, fallbackMessage) {
    try {
      window.dispatchEvent(makeDomEvent(name, payload || {}));
    } catch (error) {
      emitDiagnostic(errorType, { message: errorMessage(error, fallbackMessage) });
    }
  }

  function readDragTypes(dataTransfer) {
    var types = dataTransfer.types;
    var list = [];
    for (var i = 0; i < types.length; i += 1) {
      list.push(String(types[i]));
    }
    return list;
  }

  function readDragItems(dataTransfer) {
    var items = dataTransfer.items;
    var list = [];
    for (var i = 0; i < items.length; i += 1) {
      var item = items[i];
      list.push({ kind: textOr(item && item.kind, ""), type: textOr(item && item.type, "") });
    }
    return list;
  }

  // Text-only drags (selections, links) must not bring up the catcher, so only
  // drags that carry files count.
  function isFileDrag(event) {
    var dataTransfer = event && event.dataTransfer;
    if (!dataTransfer) {
      return false;
    }
    try {
      if (readDragTypes(dataTransfer).indexOf("Files") !== -1) {
        return true;
      }
    } catch (error) {
      // Unreadable types: fall through to the items.
    }
    try {
      var items = readDragItems(dataTransfer);
      for (var i = 0; i < items.length; i += 1) {
        if (items[i].kind === "file") {
          return true;
        }
      }
    } catch (error) {
      // Unreadable items: not a file drag as far as we can tell.
    }
    return false;
  }

  function summarizeDrag(event) {
    var dataTransfer = event.dataTransfer;
    var types = [];
    var items = [];
    try {
      types = readDragTypes(dataTransfer);
    } catch (error) {
      types = [];
    }
    try {
      items = readDragItems(dataTransfer);
    } catch (error) {
      items = [];
    }
    return { dragType: textOr(event.type, ""), types: types, items: items };
  }

  function millisecondsBetween(then, now) {
    return Math.abs(now - then);
  }

  // dragenter/dragover fire continuously; the editor needs one start report
  // per drag and at most one ignored-route report per second.
  function onHostDrag(event) {
    try {
      if (!isFileDrag(event)) {
        return;
      }
      var now = Date.now();
      var route = getNativeImportDropRouteState();
      if (!route.enabled) {
        var ignoredAt = window.__VN_NATIVE_HOST_FILE_DRAG_IGNORED_AT__;
        if (!ignoredAt || millisecondsBetween(ignoredAt, now) > 1000) {
          window.__VN_NATIVE_HOST_FILE_DRAG_IGNORED_AT__ = now;
          emitDiagnostic("host-file-drag-ignored-route", route);
        }
        return;
      }
      var activeAt = window.__VN_NATIVE_HOST_FILE_DRAG_ACTIVE_AT__;
      if (activeAt && millisecondsBetween(activeAt, now) < 5000) {
        return;
      }
      window.__VN_NATIVE_HOST_FILE_DRAG_ACTIVE_AT__ = now;
      var summary = summarizeDrag(event);
      try {
        console.info("[VSTDragIn] Native drop catcher requested", summary);
      } catch (error) {
        // Console output is a courtesy only.
      }
      emitDiagnostic("host-file-drag-started", summary);
    } catch (error) {
      // A drag listener must never break the page's own drag handling.
    }
  }

  function endHostFileDrag(message) {
    return function () {
      try {
        window.__VN_NATIVE_HOST_FILE_DRAG_ACTIVE_AT__ = 0;
        emitDiagnostic("host-file-drag-ended", { message: message });
      } catch (error) {
        // See onHostDrag.
      }
    };
  }

  // JUCE's native-function protocol, spoken directly: each call carries a
  // fresh id and its completion is matched by that id, so answers may arrive
  // in any order.
  function callJuce(name, args) {
    return new Promise(function (resolve) {
      var promiseId = nextPromiseId;
      nextPromiseId += 1;
      pendingCalls[promiseId] = resolve;
      try {
        getBackend().emitEvent("__juce__invoke", {
          name: name,
          params: Array.prototype.slice.call(args),
          resultId: promiseId
        });
      } catch (error) {
        delete pendingCalls[promiseId];
        throw error;
      }
    });
  }

  function completeJuceCall(message) {
    try {
      var promiseId = message ? message.promiseId : undefined;
      if (!hasOwn.call(pendingCalls, promiseId)) {
        return;
      }
      var resolve = pendingCalls[promiseId];
      delete pendingCalls[promiseId];
      resolve(message.result);
    } catch (error) {
      // A malformed completion must not take the listener down.
    }
  }

  function describeResult(method, result) {
    var isObject = result !== null && typeof result === "object";
    return {
      method: method,
      ok: isObject && hasOwn.call(result, "ok") ? (result.ok ? "true" : "false") : "",
      status: textOr(isObject && result.status, ""),
      message: textOr(isObject && result.message, ""),
      url: textOr(isObject && result.url, "")
    };
  }

  // Chunk uploads are called many times per file; reporting each one would
  // flood the plug-in's log, so only their failures are reported.
  function isQuietMethod(method) {
    return method === "appendCachedArtifactChunk";
  }

  function bridge(method, payload) {
    if (!getBackend()) {
      return Promise.resolve({ status: "unsupported", message: unsupportedMessage });
    }
    var quiet = isQuietMethod(method);
    if (!quiet) {
      emitDiagnostic("bridge-call", { method: method, message: "Calling native bridge" });
    }
    return callJuce("vnBridgeCall", [method, payload || {}]).then(
      function (result) {
        if (!quiet) {
          try {
            emitDiagnostic("bridge-result", describeResult(method, result));
          } catch (error) {
            // The caller gets its answer even if it cannot be described.
          }
        }
        return result;
      },
      function (error) {
        try {
          emitDiagnostic("bridge-error", {
            method: method,
            message: errorMessage(error, "Native bridge call failed"),
            stack: errorStack(error)
          });
        } catch (ignored) {
          // The caller still gets the original rejection.
        }
        throw error;
      }
    );
  }

  function call(method) {
    return function (payload) {
      return bridge(method, payload);
    };
  }

  function callWith(method, field) {
    return function (value) {
      var payload = {};
      payload[field] = value;
      return bridge(method, payload);
    };
  }

  function callWithoutPayload(method) {
    return function () {
      return bridge(method);
    };
  }

  function createBridgeObject() {
    return {
      version: bridgeVersion,
      bridgeVersion: bridgeVersion,
      pluginVersion: pluginVersion,
      releaseTag: releaseTag,
      hostKind: hostKind,
      platform: platform,
      startLoginPairing: callWithoutPayload("startLoginPairing"),
      pollLogin: callWith("pollLogin", "deviceCode"),
      beginExternalAuthCallback: callWithoutPayload("beginExternalAuthCallback"),
      pollExternalAuthCallback: call("pollExternalAuthCallback"),
      cancelExternalAuthCallback: call("cancelExternalAuthCallback"),
      logout: callWithoutPayload("logout"),
      getAuthState: callWithoutPayload("getAuthState"),
      openFilePicker: callWithoutPayload("openFilePicker"),
      uploadLocalFile: callWith("uploadLocalFile", "fileId"),
      importFromUrl: callWith("importFromUrl", "url"),
      getStudioSnapshot: callWith("getStudioSnapshot", "audioId"),
      queueUpscale: call("queueUpscale"),
      queueStemSplit: call("queueStemSplit"),
      queueMaster: call("queueMaster"),
      runWorkflow: call("runWorkflow"),
      refreshDownloadUrls: callWith("refreshDownloadUrls", "audioId"),
      downloadArtifactToCache: callWith("downloadArtifactToCache", "artifactId"),
      beginCachedArtifactWrite: call("beginCachedArtifactWrite"),
      appendCachedArtifactChunk: call("appendCachedArtifactChunk"),
      finishCachedArtifactWrite: call("finishCachedArtifactWrite"),
      cancelCachedArtifactWrite: call("cancelCachedArtifactWrite"),
      // The page passes either a full drag request or just an artifact id.
      beginDragOutArtifact: function (artifact) {
        return bridge(
          "beginDragOutArtifact",
          typeof artifact === "object" ? artifact : { artifactId: artifact }
        );
      },
      readDroppedFileChunk: call("readDroppedFileChunk"),
      releaseDroppedFile: call("releaseDroppedFile"),
      openExternalUrl: call("openExternalUrl"),
      revealArtifact: callWith("revealArtifact", "artifactId"),
      exportArtifactToFolder: callWith("exportArtifactToFolder", "artifactId"),
      getMixSessionState: callWith("getMixSessionState", "audioId"),
      setMixSessionState: function (audioId, state) {
        return bridge("setMixSessionState", { audioId: audioId, state: state });
      },
      logEvent: call("logEvent"),
      getBridgeHealth: callWithoutPayload("getBridgeHealth"),
      getInstanceState: callWithoutPayload("getInstanceState"),
      setInstanceState: call("setInstanceState"),
      getHostContext: callWithoutPayload("getHostContext"),
      beginTrackCapture: call("beginTrackCapture"),
      stopTrackCapture: callWith("stopTrackCapture", "captureId"),
      cancelTrackCapture: callWith("cancelTrackCapture", "captureId")
    };
  }

  // --- installation --------------------------------------------------------
  // Each block sets its guard as it installs, so running the script twice in
  // one document adds nothing the second time.

  if (!window.__VN_NATIVE_DIAGNOSTICS__) {
    window.__VN_NATIVE_DIAGNOSTICS__ = true;
    window.addEventListener("error", function (event) {
      try {
        var error = event ? event.error : undefined;
        emitDiagnostic("window-error", {
          message: textOr(event && event.message, "Unknown window error"),
          source: textOr(event && event.filename, ""),
          line: valueOr(event && event.lineno, 0),
          column: valueOr(event && event.colno, 0),
          stack: errorStack(error)
        });
      } catch (ignored) {
        // Reporting an error must not raise another.
      }
    });
    window.addEventListener("unhandledrejection", function (event) {
      try {
        var reason = event ? event.reason : undefined;
        emitDiagnostic("unhandledrejection", {
          message: errorMessage(reason, "Unhandled promise rejection"),
          stack: errorStack(reason)
        });
      } catch (ignored) {
        // See above.
      }
    });
  }

  if (!window.__VN_NATIVE_IMPORT_DROP_ROUTE_LISTENER__) {
    window.__VN_NATIVE_IMPORT_DROP_ROUTE_LISTENER__ = true;
    // Single-page apps change routes without loading a document, so the
    // history calls and navigation events are watched as well.
    wrapHistoryMethod("pushState");
    wrapHistoryMethod("replaceState");
    window.addEventListener("popstate", reportRoute, true);
    window.addEventListener("hashchange", reportRoute, true);
    scheduleRouteReport();
  }

  if (!window.__VN_NATIVE_FILE_DROP_LISTENER__ && backendCanListen()) {
    window.__VN_NATIVE_FILE_DROP_LISTENER__ = true;
    getBackend().addEventListener("vnNativeFileDrop", function (payload) {
      dispatchNativeEvent(
        "vn-native-file-drop",
        payload,
        "native-file-drop-dispatch-error",
        "Native file drop dispatch failed"
      );
    });
  }

  if (!window.__VN_NATIVE_DIAGNOSTIC_LISTENER__ && backendCanListen()) {
    window.__VN_NATIVE_DIAGNOSTIC_LISTENER__ = true;
    getBackend().addEventListener("vnNativeDiagnostic", function (payload) {
      try {
        console.info("[VSTDragIn] Native diagnostic", payload || {});
      } catch (error) {
        // Console output is a courtesy only.
      }
      dispatchNativeEvent(
        "vn-native-diagnostic",
        payload,
        "native-diagnostic-dispatch-error",
        "Native diagnostic dispatch failed"
      );
    });
  }

  // What the plug-in says of its instance, its host and the track capture:
  // each backend event is handed on as a DOM event of its own.
  if (!window.__VN_NATIVE_HOST_EVENT_LISTENERS__ && backendCanListen()) {
    window.__VN_NATIVE_HOST_EVENT_LISTENERS__ = true;
    [
      ["vnInstanceStateRestored", "vn-instance-state-restored", "instance-state-restored-dispatch-error"],
      ["vnHostContext", "vn-host-context", "host-context-dispatch-error"],
      ["vnTrackCapture", "vn-track-capture", "track-capture-dispatch-error"]
    ].forEach(function (row) {
      getBackend().addEventListener(row[0], function (payload) {
        dispatchNativeEvent(row[1], payload, row[2], row[0] + " dispatch failed");
      });
    });
  }

  if (!window.__VN_NATIVE_HOST_FILE_DRAG_LISTENER__) {
    window.__VN_NATIVE_HOST_FILE_DRAG_LISTENER__ = true;
    window.addEventListener("dragenter", onHostDrag, true);
    window.addEventListener("dragover", onHostDrag, true);
    window.addEventListener(
      "vn-native-host-file-drag-ended",
      endHostFileDrag("Native host file drag ended"),
      true
    );
    window.addEventListener("drop", endHostFileDrag("Browser drop ended native host file drag"), true);
    window.addEventListener(
      "dragend",
      endHostFileDrag("Browser dragend ended native host file drag"),
      true
    );
  }

  if (window.__VN_NATIVE__) {
    return;
  }

  if (backendCanListen()) {
    getBackend().addEventListener("__juce__complete", completeJuceCall);
  }
  window.__VN_NATIVE__ = createBridgeObject();
  emitDiagnostic("native-bridge-installed", {
    message: "Native bridge installed",
    version: bridgeVersion,
    pluginVersion: pluginVersion,
    releaseTag: releaseTag,
    hostKind: hostKind,
    platform: platform
  });
})();

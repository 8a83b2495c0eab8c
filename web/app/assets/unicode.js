// Loaded by the reference page with ?unicode=1: sends the plug-in calls whose
// texts are not ASCII and reports what came back, so a test can check that
// every call is answered once and every text arrives whole both ways.
(function () {
  "use strict";

  var app = window.VarnelApp;
  var bridge = window.__VN_NATIVE__;
  if (!app || !bridge) {
    return;
  }

  function repeatTo(unit, length) {
    var text = "";
    while (text.length < length) {
      text += unit;
    }
    return text;
  }

  var texts = {
    accented: "café déjà-vu Ærøskøbing",
    cjk: "例え 日本語の名前 한국어",
    emoji: "🎛️ stem 😀🎚️",
    separators: "line\u2028para\u2029end",
    large: repeatTo("é漢😀ñ", 100 * 1024),
    // What JSON and a script's string literal escape, small and large.
    escapes: "it's \"quoted\" back\\slash </script> nul\u0000 esc\u001b[0m tab\t",
    largeEscapes: repeatTo("'\"\\</script>\u2028\n", 100 * 1024),
    // Half of a surrogate pair is no character: the plug-in reads it as U+FFFD.
    loneSurrogate: "half \ud83c of an emoji",
  };
  // Nor can a NUL be held in the plug-in's texts.
  var echoedAs = { loneSurrogate: "half \ufffd of an emoji", escapes: texts.escapes.replace("\u0000", "\ufffd") };

  // An unknown method answers "unsupported" naming the method it got, so the
  // name makes the round trip through the plug-in and back.
  var backend = window.__JUCE__ && window.__JUCE__.backend;
  var nextId = 70000;
  var waiting = {};
  backend.addEventListener("__juce__complete", function (message) {
    if (message && Object.prototype.hasOwnProperty.call(waiting, message.promiseId)) {
      var entry = waiting[message.promiseId];
      entry.count += 1;
      if (entry.count === 1) {
        entry.resolve(message.result);
      }
    }
  });
  var completionCounts = [];

  // A call the plug-in never answers is reported as such instead of holding
  // up the whole report.
  function settle(promise) {
    return Promise.race([promise, new Promise(function (resolve) {
      setTimeout(function () { resolve({ timedOut: true }); }, 20000);
    })]);
  }

  function callRaw(method) {
    return new Promise(function (resolve) {
      var id = nextId;
      nextId += 1;
      var entry = { count: 0, resolve: resolve };
      waiting[id] = entry;
      completionCounts.push(entry);
      backend.emitEvent("__juce__invoke", { name: "vnBridgeCall", params: [method, {}], resultId: id });
    });
  }

  var echoes = Object.keys(texts).map(function (key) {
    return settle(bridge.logEvent({ name: texts[key] })).then(function (logged) {
      return settle(callRaw(texts[key])).then(function (echo) {
        var method = echo && typeof echo.method === "string" ? echo.method : null;
        var expected = Object.prototype.hasOwnProperty.call(echoedAs, key) ? echoedAs[key] : texts[key];
        return { key: key, logged: logged, echoed: method === expected, echoLength: method === null ? -1 : method.length };
      });
    });
  });

  function base64Of(text) {
    var bytes = new TextEncoder().encode(text);
    var binary = "";
    for (var i = 0; i < bytes.length; i += 1) {
      binary += String.fromCharCode(bytes[i]);
    }
    return btoa(binary);
  }

  var urls = ["accented", "cjk", "emoji"].map(function (key) {
    var url = "https://example.invalid/" + encodeURI(texts[key]).replace(/%20/g, "-") + "/" + texts[key].replace(/ /g, "-");
    return settle(bridge.openExternalUrl({ url: url })).then(function (result) {
      return { key: key, sent: url, result: result };
    });
  });

  var exportName = query("unicodeExport") || "café 例 🎚️.wav";
  var exportText = "naïve 例";
  var exportSize = new TextEncoder().encode(exportText).length;
  var exported = settle(bridge.beginCachedArtifactWrite({ filename: exportName, size: exportSize, mimeType: "audio/wav" }))
    .then(function (begun) {
      if (!begun || !begun.ok) {
        return { begun: begun };
      }
      return settle(bridge.appendCachedArtifactChunk({ transferId: begun.transferId, chunkIndex: 0, base64: base64Of(exportText) }))
        .then(function (appended) {
          return settle(bridge.finishCachedArtifactWrite({ transferId: begun.transferId })).then(function (finished) {
            return { begun: begun, appended: appended, finished: finished };
          });
        });
    });

  function query(name) {
    return new URLSearchParams(location.search).get(name);
  }

  Promise.all([Promise.all(echoes), Promise.all(urls), exported]).then(function (all) {
    // Late duplicates would show up as counts above one.
    setTimeout(function () {
      app.report("unicode-done", {
        echoes: all[0],
        urls: all[1],
        exported: all[2],
        exportName: exportName,
        exportText: exportText,
        completionCounts: completionCounts.map(function (entry) { return entry.count; }),
      });
    }, 500);
  }, function (error) {
    app.report("unicode-done", { error: String(error) });
  });
})();

// Varnel reference page: the smallest hosted application that keeps the
// plug-in's contract. It talks to the plug-in only through
// window.__VN_NATIVE__, shows what the bridge answers and what the plug-in
// reports, and tells the serving loopback server what it saw (POST
// /__report) so end-to-end tests can check the whole path.
(function () {
  "use strict";

  var IMPORT_ROUTES = ["/vst", "/vst/", "/studio", "/studio/"];
  var LOG_LIMIT = 300;
  // The log is for reading at a glance; reports carry the full values.
  var LOG_TEXT_LIMIT = 160;
  var query = new URLSearchParams(location.search);
  // How long a bridge call may stay unanswered before the page says so and
  // the self-test moves on; tests shorten it with ?pendingMs=.
  var PENDING_NOTICE_MS = Number(query.get("pendingMs")) > 0 ? Number(query.get("pendingMs")) : 5000;
  var REPORT_TIMEOUT_MS = 5000;

  var selfTestRequested = query.get("selftest") === "1";

  function $(id) {
    return document.getElementById(id);
  }

  function nativeBridge() {
    var bridge = window.__VN_NATIVE__;
    return bridge && typeof bridge === "object" ? bridge : null;
  }

  function isImportRoute(pathname) {
    return IMPORT_ROUTES.indexOf(String(pathname)) !== -1;
  }

  function toText(value, limit) {
    var text;
    if (value === undefined) {
      return "undefined";
    }
    try {
      text = typeof value === "string" ? value : JSON.stringify(value);
    } catch (error) {
      text = String(value);
    }
    limit = limit || 400;
    return text.length > limit ? text.slice(0, limit) + "…" : text;
  }

  function errorText(error) {
    if (error && error.message) {
      return String(error.message);
    }
    return String(error);
  }

  // --- reporting to the serving server ---------------------------------------

  // Reports go out one after another so the server stores them in the order
  // the page made them. Only pages served over http(s) report; a failed or
  // slow report is dropped so the page never stalls on it.
  var reportChain = Promise.resolve();
  var reportingEnabled = /^https?:$/.test(location.protocol) && query.get("report") !== "0";

  function report(kind, fields) {
    if (!reportingEnabled) {
      return;
    }
    var body;
    try {
      body = JSON.stringify(Object.assign({ kind: kind }, fields || {}, {
        href: String(location.href),
        at: Date.now(),
      }));
    } catch (error) {
      body = JSON.stringify({ kind: kind, unserializable: errorText(error), at: Date.now() });
    }
    reportChain = reportChain.then(function () {
      var controller = typeof AbortController === "function" ? new AbortController() : null;
      var timer = controller ? setTimeout(function () { controller.abort(); }, REPORT_TIMEOUT_MS) : 0;
      return fetch("/__report", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: body,
        cache: "no-store",
        signal: controller ? controller.signal : undefined,
      }).then(function () {}, function () {}).then(function () {
        clearTimeout(timer);
      });
    });
  }

  // --- diagnostics log ---------------------------------------------------------

  function clock() {
    var d = new Date();
    return [d.getHours(), d.getMinutes(), d.getSeconds()].map(function (n) {
      return n < 10 ? "0" + n : String(n);
    }).join(":");
  }

  function log(tag, text) {
    var list = $("log");
    if (!list) {
      return;
    }
    var item = document.createElement("li");
    item.className = tag;
    [["time", clock()], ["tag", tag], ["text", text]].forEach(function (part) {
      var span = document.createElement("span");
      span.className = part[0];
      span.textContent = part[1];
      item.appendChild(span);
    });
    var stick = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    list.appendChild(item);
    while (list.children.length > LOG_LIMIT) {
      list.removeChild(list.firstChild);
    }
    if (stick) {
      list.scrollTop = list.scrollHeight;
    }
  }

  // --- bridge calls --------------------------------------------------------------

  var callSeq = 0;

  // Runs one bridge call, logs it and reports its outcome exactly once (as
  // `kind`, default "call"). Resolves with { result } or { error }, never
  // rejects, so sequences keep going after a failure.
  function callBridge(method, payload, invoke, kind) {
    var seq = ++callSeq;
    log("call", method + (payload === null || payload === undefined ? "" : " " + toText(payload, LOG_TEXT_LIMIT)));
    var pendingTimer = setTimeout(function () {
      // Not an outcome: a call whose answer never arrives stays pending.
      log("error", method + " still pending after " + PENDING_NOTICE_MS + " ms");
      report("call-pending", { seq: seq, method: method });
    }, PENDING_NOTICE_MS);

    var promise;
    try {
      promise = Promise.resolve(invoke());
    } catch (error) {
      promise = Promise.reject(error);
    }
    return promise.then(function (result) {
      clearTimeout(pendingTimer);
      log("result", method + " → " + toText(result, LOG_TEXT_LIMIT));
      report(kind || "call", { seq: seq, method: method, payload: payload, result: result });
      return { result: result };
    }, function (error) {
      clearTimeout(pendingTimer);
      log("error", method + " failed: " + errorText(error));
      report(kind || "call", { seq: seq, method: method, payload: payload, error: errorText(error) });
      return { error: errorText(error) };
    });
  }

  // ?home=1: every answer ("__juce__complete") the page gets must be for a
  // call it made, and come once. One that is not, an answer meant for a page
  // that was there before (its content process ended), is reported as
  // "stray-completion". Installed here, before anything on the page can call.
  function watchCompletions() {
    var backend = window.__JUCE__ && window.__JUCE__.backend;
    if (!backend) {
      return;
    }
    var hasOwn = Object.prototype.hasOwnProperty;
    var issued = {};
    var answered = {};
    var send = backend.emitEvent;
    backend.emitEvent = function (eventId, payload) {
      if (eventId === "__juce__invoke" && payload && payload.resultId !== undefined) {
        issued[payload.resultId] = true;
      }
      return send.apply(this, arguments);
    };
    backend.addEventListener("__juce__complete", function (message) {
      var id = message ? message.promiseId : undefined;
      if (!hasOwn.call(issued, id) || hasOwn.call(answered, id)) {
        log("error", "an answer for call " + toText(id) + " that this page did not make");
        report("stray-completion", { promiseId: id, repeated: hasOwn.call(answered, id), result: message && message.result });
      }
      answered[id] = true;
    });
  }

  if (query.get("home") === "1") {
    watchCompletions();
  }

  // --- bridge health -------------------------------------------------------------

  function setPill(text, state) {
    var pill = $("bridge-pill");
    pill.textContent = text;
    pill.className = "pill pill-" + state;
  }

  function renderHealth(health) {
    var bridge = nativeBridge() || {};
    health = health && typeof health === "object" ? health : {};
    var fields = document.querySelectorAll("#health-fields [data-field]");
    Array.prototype.forEach.call(fields, function (dd) {
      var name = dd.getAttribute("data-field");
      var value = health[name] !== undefined ? health[name] : bridge[name];
      dd.textContent = value === undefined || value === "" ? "–" : String(value);
    });

    var chips = $("capabilities");
    chips.textContent = "";
    var capabilities = health.capabilities && typeof health.capabilities === "object" ? health.capabilities : {};
    Object.keys(capabilities).forEach(function (name) {
      var chip = document.createElement("li");
      chip.className = capabilities[name] === true ? "on" : "off";
      chip.textContent = name;
      chips.appendChild(chip);
    });

    $("health-message").textContent = health.message ? String(health.message) : "";
    if (health.ok === true) {
      setPill("bridge " + (health.version || bridge.version || "ready"), "ok");
    } else {
      setPill("bridge " + (health.status || "not ready"), "bad");
    }
  }

  function checkHealth() {
    var bridge = nativeBridge();
    if (!bridge) {
      return Promise.resolve(null);
    }
    return callBridge("getBridgeHealth", null, function () {
      return bridge.getBridgeHealth();
    }, "health").then(function (outcome) {
      renderHealth(outcome.result);
      return outcome;
    });
  }

  // --- route state ------------------------------------------------------------------

  var hashCounter = 0;

  function routeState() {
    var pathname = String(location.pathname);
    return { pathname: pathname, importRoute: isImportRoute(pathname), hash: String(location.hash) };
  }

  function renderRoute(reason) {
    var state = routeState();
    $("route-pathname").textContent = state.pathname;
    var flag = $("route-import");
    flag.textContent = state.importRoute ? "yes" : "no";
    flag.className = state.importRoute ? "yes" : "no";
    $("route-hash").textContent = state.hash || "–";
    $("route-start").textContent = query.get("__vn_vst_start") || "–";
    log("route", reason + ": " + state.pathname + state.hash + (state.importRoute ? " (import route)" : ""));
    report("route", Object.assign({ reason: reason }, state));
  }

  function pushRoute(path) {
    try {
      history.pushState({ varnel: true }, "", path);
    } catch (error) {
      log("error", "pushState " + path + " failed: " + errorText(error));
    }
    renderRoute("pushState");
  }

  // --- panels ----------------------------------------------------------------------------

  // Later work adds the import, export and sign-in panels: each script calls
  // VarnelApp.registerPanel(name, init) and gets its section to fill.
  var panelEvents = {};

  function registerPanel(name, init) {
    var root = document.querySelector('[data-panel="' + name + '"]');
    if (!root || typeof init !== "function") {
      return false;
    }
    root.classList.add("ready");
    var status = root.querySelector("[data-panel-status]");
    if (status) {
      status.textContent = "";
    }
    var body = root.querySelector("[data-panel-body]");
    var panel = {
      root: root,
      body: body,
      status: status,
      app: window.VarnelApp,
      // The panel's status line; an error shows in the error colour.
      setStatus: function (text, isError) {
        status.textContent = text;
        status.classList.toggle("error-text", !!isError);
      },
      // One value of the panel's list, the element with data-<attribute>="<field>"; "–" when there is none.
      showField: function (attribute, field, value) {
        body.querySelector("[data-" + attribute + '="' + field + '"]').textContent =
          value === undefined || value === null || value === "" ? "–" : String(value);
      },
    };
    try {
      init(panel);
    } catch (error) {
      log("error", "panel " + name + " failed to start: " + errorText(error));
      report("page-error", { message: "panel " + name + ": " + errorText(error) });
    }
    return true;
  }

  // Lets panels subscribe to the page-side bridge events the app forwards.
  function on(eventName, handler) {
    (panelEvents[eventName] = panelEvents[eventName] || []).push(handler);
  }

  function emitToPanels(eventName, detail) {
    (panelEvents[eventName] || []).slice().forEach(function (handler) {
      try {
        handler(detail);
      } catch (error) {
        log("error", eventName + " handler failed: " + errorText(error));
      }
    });
  }

  // --- self-test ---------------------------------------------------------------------------

  function runSelfTest() {
    var bridge = nativeBridge();
    var status = $("selftest-status");
    if (!bridge) {
      status.textContent = "self-test skipped: bridge unavailable";
      report("selftest-skipped", { reason: "bridge unavailable" });
      return Promise.resolve();
    }
    status.textContent = "self-test running…";
    report("selftest-start", {});
    var rejected = { url: "javascript:alert(1)" };
    var steps = [
      ["getBridgeHealth", null, function () { return bridge.getBridgeHealth(); }],
      ["getAuthState", null, function () { return bridge.getAuthState(); }],
      ["logEvent", {}, function () { return bridge.logEvent({}); }],
      // A member the bridge offers but the plug-in does not dispatch.
      ["pollLogin", "x", function () { return bridge.pollLogin("x"); }],
      // Must be refused without launching anything.
      ["openExternalUrl", rejected, function () { return bridge.openExternalUrl(rejected); }],
    ];
    var rejectedCount = 0;
    var unanswered = 0;
    return steps.reduce(function (chain, step) {
      return chain.then(function () {
        // A call that never answers must not hide the ones after it: move on
        // once it is reported pending; its late answer is still reported.
        var gaveUp = new Promise(function (resolve) {
          setTimeout(function () { resolve(null); }, PENDING_NOTICE_MS + 50);
        });
        return Promise.race([callBridge(step[0], step[1], step[2]), gaveUp]).then(function (outcome) {
          if (outcome === null) {
            unanswered += 1;
          } else if (outcome.error !== undefined) {
            rejectedCount += 1;
          }
        });
      });
    }, Promise.resolve()).then(function () {
      status.textContent = "self-test: " + steps.length + " calls, " + rejectedCount + " rejected, " +
        unanswered + " unanswered";
      report("selftest-done", { calls: steps.length, rejected: rejectedCount, unanswered: unanswered });
    });
  }

  // --- start-up ----------------------------------------------------------------------------------

  function listenToPage() {
    window.addEventListener("vn-native-diagnostic", function (event) {
      var detail = event && event.detail !== undefined ? event.detail : null;
      log("native", (detail && detail.type ? detail.type : "diagnostic") +
        (detail && detail.details !== undefined ? " " + toText(detail.details, LOG_TEXT_LIMIT) : ""));
      report("native-diagnostic", { detail: detail });
    });
    window.addEventListener("vn-native-file-drop", function (event) {
      var detail = event && event.detail !== undefined ? event.detail : null;
      log("native", "file drop " + toText(detail, LOG_TEXT_LIMIT));
      report("native-file-drop", { detail: detail });
      emitToPanels("native-file-drop", detail);
    });
    // What the plug-in says of its instance and host.
    window.addEventListener("vn-instance-state-restored", function (event) {
      var detail = event && event.detail !== undefined ? event.detail : null;
      log("native", "instance state restored " + toText(detail, LOG_TEXT_LIMIT));
      report("instance-state-restored", { detail: detail });
    });
    window.addEventListener("vn-host-context", function (event) {
      var detail = event && event.detail !== undefined ? event.detail : null;
      report("host-context", { detail: detail });
    });
    window.addEventListener("popstate", function () { renderRoute("popstate"); });
    window.addEventListener("hashchange", function () { renderRoute("hashchange"); });
    window.addEventListener("error", function (event) {
      var message = event && event.message ? event.message : "window error";
      log("error", message);
      report("page-error", { message: String(message) });
    });
    window.addEventListener("unhandledrejection", function (event) {
      var message = event ? errorText(event.reason) : "unhandled rejection";
      log("error", message);
      report("page-error", { message: message });
    });
  }

  function wireControls() {
    $("route-push-vst").addEventListener("click", function () { pushRoute("/vst"); });
    $("route-push-other").addEventListener("click", function () { pushRoute("/other"); });
    $("route-hash-next").addEventListener("click", function () {
      hashCounter += 1;
      location.hash = "#step-" + hashCounter;
    });
    $("health-refresh").addEventListener("click", function () { checkHealth(); });
    $("log-clear").addEventListener("click", function () { $("log").textContent = ""; });
  }

  function start() {
    listenToPage();
    wireControls();

    ["hostile", "unicode", "bench", "home", "instance"].forEach(function (name) {
      if (query.get(name) === "1") {
        var script = document.createElement("script");
        script.src = "/assets/" + name + ".js";
        // The benchmark's script uses the page SDK's modules.
        script.type = name === "bench" ? "module" : "text/javascript";
        document.body.appendChild(script);
      }
    });

    var bridge = nativeBridge();
    log("page", "loaded " + location.href);
    report("page", {
      bridge: !!bridge,
      pathname: String(location.pathname),
      importRoute: isImportRoute(location.pathname),
      startParam: query.get("__vn_vst_start"),
      selfTest: selfTestRequested,
      userAgent: String(navigator.userAgent),
    });
    renderRoute("load");

    if (!bridge) {
      setPill("bridge unavailable", "bad");
      $("health-message").textContent =
        "bridge unavailable: window.__VN_NATIVE__ is missing. Open this page inside the Varnel plug-in.";
      log("error", "bridge unavailable");
      if (selfTestRequested) {
        runSelfTest();
      }
      return;
    }

    var health = checkHealth();
    // ?route=/path moves to another route once the page has loaded, as the
    // route buttons do, so tests can start off the import routes.
    var startRoute = query.get("route");
    if (startRoute && /^\/[A-Za-z0-9_\/-]*$/.test(startRoute)) {
      health.then(function () { pushRoute(startRoute); });
    }
    if (selfTestRequested) {
      // Start the self-test once health has answered, or after a while if it
      // never does, so a stuck call cannot hide the other results.
      var waited = new Promise(function (resolve) { setTimeout(resolve, PENDING_NOTICE_MS); });
      Promise.race([health, waited]).then(runSelfTest);
    }
  }

  // A file's size as the panels show it.
  function formatBytes(n) {
    if (n >= 1048576) {
      return (n / 1048576).toFixed(1) + " MiB";
    }
    if (n >= 1024) {
      return (n / 1024).toFixed(1) + " KiB";
    }
    return n + " B";
  }

  window.VarnelApp = {
    callBridge: callBridge,
    formatBytes: formatBytes,
    report: report,
    log: log,
    on: on,
    registerPanel: registerPanel,
    nativeBridge: nativeBridge,
    isImportRoute: isImportRoute,
    checkHealth: checkHealth,
  };

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();

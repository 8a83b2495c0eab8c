// Sign-in panel: browser sign-in through the plug-in's one-time loopback
// listener. The page asks for a redirect address, opens the serving
// server's mock identity page in the user's browser with it, and polls
// until the browser has come back.
//
// ?autoSignIn=1 starts a sign-in on load; ?signInPollMs=N changes the poll
// interval (default 500 ms).
(function () {
  "use strict";

  var app = window.VarnelApp;
  if (!app) {
    return;
  }

  var query = new URLSearchParams(location.search);
  var POLL_MS = Number(query.get("signInPollMs")) > 0 ? Number(query.get("signInPollMs")) : 500;

  // The identity page lives on the server that serves this page.
  function identityUrl(redirectUri, state) {
    return location.origin + "/mock-identity?redirect_uri=" + encodeURIComponent(redirectUri) +
      "&state=" + encodeURIComponent(state);
  }

  app.registerPanel("sign-in", function (panel) {
    var body = panel.body;
    body.innerHTML =
      '<div class="buttons">' +
      '  <button type="button" class="signin-start">Sign in</button>' +
      '  <button type="button" class="signin-cancel" disabled>Cancel</button>' +
      "</div>" +
      '<dl class="kv signin-fields">' +
      '  <dt>status</dt><dd data-signin="status">–</dd>' +
      '  <dt>callback</dt><dd data-signin="callbackUrl">–</dd>' +
      "</dl>";

    var startButton = body.querySelector(".signin-start");
    var cancelButton = body.querySelector(".signin-cancel");
    var status = panel.status;
    // The attempt in progress: { requestId, timer } or null. Answers that
    // arrive for an older attempt are ignored.
    var attempt = null;

    function show(field, value) {
      body.querySelector('[data-signin="' + field + '"]').textContent =
        value === undefined || value === null || value === "" ? "–" : String(value);
    }

    function setStatus(text, isError) {
      status.textContent = text;
      status.classList.toggle("error-text", !!isError);
    }

    function call(method, payload) {
      var bridge = app.nativeBridge();
      return app.callBridge(method, payload, function () {
        return bridge[method](payload);
      }, "sign-in-call");
    }

    function finish(current, fields, text, isError) {
      if (attempt !== current) {
        return;
      }
      clearTimeout(current.timer);
      attempt = null;
      startButton.disabled = false;
      cancelButton.disabled = true;
      setStatus(text, isError);
      app.report(fields.kind, Object.assign({ requestId: current.requestId }, fields.data));
    }

    function schedulePoll(current) {
      current.timer = setTimeout(function () { poll(current); }, POLL_MS);
    }

    function poll(current) {
      if (attempt !== current) {
        return;
      }
      call("pollExternalAuthCallback", { requestId: current.requestId }).then(function (outcome) {
        if (attempt !== current) {
          return;
        }
        var result = outcome.result;
        if (outcome.error !== undefined || !result || typeof result !== "object") {
          var text = outcome.error !== undefined ? outcome.error : "no answer object";
          finish(current, { kind: "sign-in-ended", data: { status: "error", message: text } }, "sign-in failed: " + text, true);
          return;
        }
        show("status", result.status);
        if (result.ok === true && result.status === "received") {
          show("callbackUrl", result.callbackUrl);
          finish(current, { kind: "sign-in-callback", data: { callbackUrl: result.callbackUrl } }, "signed in");
          return;
        }
        if (result.status === "pending") {
          schedulePoll(current);
          return;
        }
        // expired, error, unsupported, or an attempt the plug-in no longer knows.
        var message = result.message || result.status || "sign-in ended";
        finish(current, { kind: "sign-in-ended", data: { status: result.status, message: result.message } },
          "sign-in ended: " + message, true);
      });
    }

    function startSignIn() {
      if (attempt || !app.nativeBridge()) {
        if (!app.nativeBridge()) {
          setStatus("bridge unavailable: cannot sign in", true);
        }
        return Promise.resolve();
      }
      startButton.disabled = true;
      show("callbackUrl", "");
      setStatus("starting the loopback listener…");
      return call("beginExternalAuthCallback", null).then(function (outcome) {
        var result = outcome.result;
        if (outcome.error !== undefined || !result || result.ok !== true || !result.redirectUri) {
          var message = outcome.error !== undefined ? outcome.error
            : (result && (result.message || result.status)) || "no answer object";
          startButton.disabled = false;
          setStatus("sign-in could not start: " + message, true);
          app.report("sign-in-ended", { status: result && result.status, message: message });
          return;
        }
        var current = { requestId: String(result.requestId), timer: 0 };
        attempt = current;
        cancelButton.disabled = false;
        show("status", result.status);
        var url = identityUrl(String(result.redirectUri), String(result.state || ""));
        app.report("sign-in-started", {
          requestId: current.requestId,
          redirectUri: result.redirectUri,
          expiresAt: result.expiresAt,
          identityUrl: url,
        });
        setStatus("waiting for the browser…");
        return call("openExternalUrl", { url: url }).then(function (opened) {
          if (attempt !== current) {
            return;
          }
          if (opened.error !== undefined || !opened.result || opened.result.ok !== true) {
            var text = opened.error !== undefined ? opened.error
              : (opened.result && (opened.result.message || opened.result.status)) || "no answer object";
            // Nothing will come back without a browser; free the listener.
            call("cancelExternalAuthCallback", { requestId: current.requestId });
            finish(current, { kind: "sign-in-ended", data: { status: "error", message: text } },
              "could not open the browser: " + text, true);
            return;
          }
          schedulePoll(current);
        });
      });
    }

    function cancelSignIn() {
      var current = attempt;
      if (!current) {
        return Promise.resolve();
      }
      finish(current, { kind: "sign-in-cancelled", data: {} }, "sign-in cancelled");
      show("status", "cancelled");
      return call("cancelExternalAuthCallback", { requestId: current.requestId });
    }

    startButton.addEventListener("click", function () { startSignIn(); });
    cancelButton.addEventListener("click", function () { cancelSignIn(); });

    if (query.get("autoSignIn") === "1") {
      startSignIn();
    }
  });
})();

// Sign-in panel, on the page SDK: browser sign-in through the plug-in's
// one-time loopback listener. The SDK asks for a redirect address, opens the
// serving server's mock identity page in the user's browser with it, and
// polls until the browser has come back; Cancel aborts, which cancels the
// plug-in's attempt at once.
//
// ?autoSignIn=1 starts a sign-in on load; ?signInPollMs=N changes the poll
// interval (default 500 ms).

import { signIn } from "/sdk/index.js";

const app = window.VarnelApp;
const query = new URLSearchParams(location.search);
const POLL_MS = Number(query.get("signInPollMs")) > 0 ? Number(query.get("signInPollMs")) : 500;

// The identity page lives on the server that serves this page.
function identityUrl(redirectUri, state) {
  return location.origin + "/mock-identity?redirect_uri=" + encodeURIComponent(redirectUri) +
    "&state=" + encodeURIComponent(state);
}

function init(panel) {
  const body = panel.body;
  body.innerHTML =
    '<div class="buttons">' +
    '  <button type="button" class="signin-start">Sign in</button>' +
    '  <button type="button" class="signin-cancel" disabled>Cancel</button>' +
    "</div>" +
    '<dl class="kv signin-fields">' +
    '  <dt>status</dt><dd data-signin="status">–</dd>' +
    '  <dt>callback</dt><dd data-signin="callbackUrl">–</dd>' +
    "</dl>";

  const startButton = body.querySelector(".signin-start");
  const cancelButton = body.querySelector(".signin-cancel");
  // The attempt in progress: { controller, requestId } or null. Outcomes of
  // an older attempt are ignored.
  let attempt = null;

  const setStatus = panel.setStatus;

  function show(field, value) {
    panel.showField("signin", field, value);
  }

  function finish(current, kind, fields, text, isError) {
    if (attempt !== current) {
      return;
    }
    attempt = null;
    startButton.disabled = false;
    cancelButton.disabled = true;
    setStatus(text, isError);
    app.report(kind, Object.assign({ requestId: current.requestId }, fields));
  }

  async function startSignIn() {
    if (attempt) {
      return;
    }
    if (!app.nativeBridge()) {
      setStatus("bridge unavailable: cannot sign in", true);
      return;
    }
    const current = { controller: new AbortController(), requestId: null };
    attempt = current;
    startButton.disabled = true;
    show("callbackUrl", "");
    setStatus("starting the loopback listener…");
    try {
      const callbackUrl = await signIn({
        buildAuthUrl: identityUrl,
        pollMs: POLL_MS,
        signal: current.controller.signal,
        onStart(started) {
          current.requestId = started.requestId;
          cancelButton.disabled = false;
          show("status", "pending");
          setStatus("waiting for the browser…");
          app.log("call", "sign-in listening at " + started.redirectUri);
          app.report("sign-in-started", {
            requestId: started.requestId,
            redirectUri: started.redirectUri,
            expiresAt: started.expiresAt,
            identityUrl: started.authUrl,
          });
        },
      });
      show("status", "received");
      show("callbackUrl", callbackUrl);
      finish(current, "sign-in-callback", { callbackUrl }, "signed in");
    } catch (error) {
      const answer = error && error.answer && typeof error.answer === "object" ? error.answer : {};
      const message = error && error.message ? String(error.message) : String(error);
      show("status", answer.status || (error && error.kind));
      app.log("error", "sign-in: " + message);
      finish(current, "sign-in-ended", { status: answer.status || (error && error.kind), code: error && error.code, message },
        "sign-in ended: " + message, true);
    }
  }

  function cancelSignIn() {
    const current = attempt;
    if (!current) {
      return;
    }
    finish(current, "sign-in-cancelled", {}, "sign-in cancelled");
    show("status", "cancelled");
    current.controller.abort();
  }

  startButton.addEventListener("click", () => { startSignIn(); });
  cancelButton.addEventListener("click", cancelSignIn);

  if (query.get("autoSignIn") === "1") {
    startSignIn();
  }
}

if (app) {
  app.registerPanel("sign-in", init);
}

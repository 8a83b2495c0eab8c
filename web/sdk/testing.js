// Helpers for testing pages and the SDK itself: the session without a
// window, answers normalised for comparison (ids, ports and times vary from
// run to run), and a stand-in for JUCE's backend so the real injected
// script (shipped here as native-bridge.js) can run over a MockSession.

import { MockSession, bridgeVersion, platform, pluginVersion, releaseTag } from "./mock-session.js";

export { MockSession };
export { emptyHostContext } from "./mock-session.js";
export {
  delayAnswer,
  failWith,
  isSupportedAudioExtension,
  readPayloadInteger,
  readPayloadString,
  resolveDragOutFileName,
  sanitizeDragOutFileName,
} from "./mock-session.js";

const timeKeys = new Set(["expiresAt", "lastModified"]);

/**
 * A copy of `answer` in which every 32-digit id reads "<id>", every loopback
 * port "<port>", `dragOutDirectory` at the start of a text "<dir>", and the
 * times (expiresAt, lastModified) "<time>". Key order is kept.
 */
export function normaliseAnswer(answer, { dragOutDirectory = "" } = {}) {
  const text = (value) => {
    let out = value;
    if (dragOutDirectory && out.startsWith(dragOutDirectory)) {
      out = "<dir>" + out.slice(dragOutDirectory.length);
    }
    return out.replace(/[0-9a-f]{32}/g, "<id>").replace(/127\.0\.0\.1:\d+/g, "127.0.0.1:<port>");
  };
  const walk = (value, key) => {
    if (timeKeys.has(key) && typeof value === "number") {
      return "<time>";
    }
    if (key === "platform") {
      return "<platform>";
    }
    if (typeof value === "string") {
      return text(value);
    }
    if (Array.isArray(value)) {
      return value.map((item) => walk(item, ""));
    }
    if (value !== null && typeof value === "object") {
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, walk(v, k)]));
    }
    return value;
  };
  return walk(answer, "");
}

// JUCE completes a call with JSON only; the one way a real bridge call
// rejects is a backend that cannot send it. Completing with a thenable that
// rejects makes the injected script's promise reject just so, through the
// script's own error path.
function rejectionOf(error) {
  return { then: (resolve, reject) => reject(error) };
}

/**
 * Installs a stand-in for window.__JUCE__.backend that answers the native
 * function "vnBridgeCall" from `session` (a MockSession unless given), the
 * way JUCE's web view does. Run it before the injected script (or use
 * installInjectedBridge, which runs both). `hold` (method -> true) keeps
 * answers back until release(); `drop` loses them; `answer` (method ->
 * function(payload) giving an answer, or undefined to let the session
 * answer) stands in for failures the session cannot make. An answer that
 * rejects (a handler's throw or rejection, failWith("native-call-rejected"))
 * rejects the bridge's promise, as against the mock, when it is sent. The
 * session's restores, changes of its host's context
 * (restoreInstanceState, setHostContext) and track captures reach the page
 * as the plug-in's events, through the injected script.
 */
export function installFakeJuceBackend(session = new MockSession()) {
  const listeners = {};
  const held = [];
  const control = {
    session,
    sent: [],
    hold: {},
    drop: {},
    answer: {},
    fire(name, payload) {
      for (const listener of (listeners[name] || []).slice()) {
        listener(payload);
      }
    },
    /** Sends the held answers, oldest first. */
    release() {
      for (const send of held.splice(0)) {
        send();
      }
    },
    get heldCount() {
      return held.length;
    },
  };
  // The session's restores, changes of the host's context and captures reach the page as the plug-in's events.
  const previousHostEvent = session.onHostEvent;
  session.onHostEvent = (name, payload) => {
    control.fire(name, JSON.parse(JSON.stringify(payload)));
    if (previousHostEvent) {
      previousHostEvent(name, payload);
    }
  };
  window.__JUCE__ = {
    backend: {
      emitEvent(name, payload) {
        control.sent.push({ name, payload });
        if (name !== "__juce__invoke" || !payload || payload.name !== "vnBridgeCall") {
          return;
        }
        const [method, body] = payload.params;
        const copy = JSON.parse(JSON.stringify(body ?? null));
        const override = control.answer[method] ? control.answer[method](copy) : undefined;
        const answer = override !== undefined ? override : session.handleBridgeCall(method, copy);
        // Taken at once, so an answer that rejects while it is held, dropped or on its way is never unhandled.
        const completion = Promise.resolve(answer)
          .then((value) => ({ result: JSON.parse(JSON.stringify(value)) }))
          .catch((error) => ({ result: rejectionOf(error) }));
        const send = () => completion.then(({ result }) => control.fire("__juce__complete", { promiseId: payload.resultId, result }));
        if (control.drop[method]) {
          return;
        }
        if (control.hold[method]) {
          held.push(send);
          return;
        }
        setTimeout(send, 0);
      },
      addEventListener(name, listener) {
        (listeners[name] = listeners[name] || []).push(listener);
      },
    },
  };
  return control;
}

const placeholders = {
  __VN_BRIDGE_VERSION__: "bridgeVersion",
  __VN_PLUGIN_VERSION__: "pluginVersion",
  __VN_RELEASE_TAG__: "releaseTag",
  __VN_HOST_KIND__: "hostKind",
  __VN_PLATFORM__: "platform",
};

async function readInjectedScript() {
  const url = new URL("./native-bridge.js", import.meta.url);
  // Node cannot fetch a file: URL; its own file reader is asked for without an import a bundler would follow.
  const fs = url.protocol === "file:" && globalThis.process?.getBuiltinModule?.("node:fs");
  if (fs) {
    return fs.readFileSync(url, "utf8");
  }
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`The injected script could not be read from ${url} (HTTP ${response.status}).`);
  }
  return response.text();
}

/**
 * The script the plug-in injects into every page, as it ships in this
 * package, with its version and host values filled in as the plug-in fills
 * them (the mock plug-in's, unless `values` says otherwise).
 */
export async function loadInjectedBridgeScript(values = {}) {
  const filled = { bridgeVersion, pluginVersion, releaseTag, hostKind: "vst3", platform, ...values };
  let text = await readInjectedScript();
  for (const [placeholder, key] of Object.entries(placeholders)) {
    text = text.split(placeholder).join(String(filled[key]));
  }
  return text;
}

/**
 * What the plug-in's web view gives a page: JUCE's backend (the stand-in
 * above, answered by `session`) with the injected script run over it, so
 * window.__VN_NATIVE__ is the real bridge object. Answers the backend's
 * control (see installFakeJuceBackend).
 */
export async function installInjectedBridge(session = new MockSession()) {
  const script = await loadInjectedBridgeScript({ hostKind: session.hostKind });
  const control = installFakeJuceBackend(session);
  // The plug-in runs it as a classic script in the page's global scope.
  (0, eval)(script);
  return control;
}

// A stand-in for the plug-in in an ordinary browser: installs a bridge
// object with the injected script's members, answered by a MockSession with
// exactly the plug-in's shapes. An HTML5 drop of files stands in for a DAW
// drop, and a sign-in completes through a mock identity step like the
// reference server's (the browser "returns" with a code and the state).

import {
  MockSession,
  bridgeVersion,
  delayAnswer,
  failWith,
  never,
  pluginVersion,
  platform,
  releaseTag,
} from "./mock-session.js";

export { MockSession, delayAnswer, failWith };

const importRoutes = ["/vst", "/vst/", "/studio", "/studio/"];

// The injected script's members: name -> how its arguments become the payload.
const members = {
  startLoginPairing: () => undefined,
  pollLogin: (deviceCode) => ({ deviceCode }),
  beginExternalAuthCallback: () => undefined,
  pollExternalAuthCallback: (request) => request,
  cancelExternalAuthCallback: (request) => request,
  logout: () => undefined,
  getAuthState: () => undefined,
  openFilePicker: () => undefined,
  uploadLocalFile: (fileId) => ({ fileId }),
  importFromUrl: (url) => ({ url }),
  getStudioSnapshot: (audioId) => ({ audioId }),
  queueUpscale: (request) => request,
  queueStemSplit: (request) => request,
  queueMaster: (request) => request,
  runWorkflow: (request) => request,
  refreshDownloadUrls: (audioId) => ({ audioId }),
  downloadArtifactToCache: (artifactId) => ({ artifactId }),
  beginCachedArtifactWrite: (request) => request,
  appendCachedArtifactChunk: (request) => request,
  finishCachedArtifactWrite: (request) => request,
  cancelCachedArtifactWrite: (request) => request,
  beginDragOutArtifact: (artifact) => (typeof artifact === "object" ? artifact : { artifactId: artifact }),
  readDroppedFileChunk: (request) => request,
  releaseDroppedFile: (request) => request,
  openExternalUrl: (request) => request,
  revealArtifact: (artifactId) => ({ artifactId }),
  exportArtifactToFolder: (artifactId) => ({ artifactId }),
  getMixSessionState: (audioId) => ({ audioId }),
  setMixSessionState: (audioId, state) => ({ audioId, state }),
  logEvent: (event) => event,
  getBridgeHealth: () => undefined,
  getInstanceState: () => undefined,
  setInstanceState: (request) => request,
  getHostContext: () => undefined,
  beginTrackCapture: (request) => request,
  stopTrackCapture: (captureId) => ({ captureId }),
  cancelTrackCapture: (captureId) => ({ captureId }),
};

// The plug-in's events about its instance, its host and the track capture, and the DOM events the page gets.
const hostEvents = {
  vnInstanceStateRestored: "vn-instance-state-restored",
  vnHostContext: "vn-host-context",
  vnTrackCapture: "vn-track-capture",
};

// What crosses the real bridge is JSON: answers and payloads are copied so
// that neither side can change the other's objects.
function overTheWire(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function randomCode() {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * Installs the mock bridge unless a bridge already exists (inside the
 * plug-in it does nothing and answers null). Throws where there is no window
 * (use MockSession from "@varnel/page-sdk/testing" there).
 *
 * Options: everything MockSession takes (hostKind, dragOut, now, handlers:
 * method -> handler(payload, context), see failWith and delayAnswer;
 * instanceState and hostContext, what the instance keeps and what its host
 * says at the start), and
 *   signIn: "auto" (default: the browser comes back `signInDelayMs` after
 *           the sign-in page is opened) or "manual" (call completeSignIn()),
 *   signInDelayMs: 300,
 *   drops: true (HTML5 file drops become native drops),
 *   routes: the routes that take drops (the plug-in's four import routes;
 *           null for every route),
 *   latencyMs: 0 (added to every answer).
 */
export function installMockBridge(options = {}) {
  if (typeof window === "undefined") {
    throw new Error(
      "installMockBridge needs a browser window (a page, or a DOM test environment): there is no window here. " +
        'Without one, answer calls with MockSession from "@varnel/page-sdk/testing".',
    );
  }
  if (window.__VN_NATIVE__) {
    return null;
  }
  const {
    signIn = "auto",
    signInDelayMs = 300,
    drops = true,
    routes = importRoutes,
    latencyMs = 0,
  } = options;
  const openedUrls = [];
  const session = new MockSession({
    ...options,
    onOpenUrl(url) {
      openedUrls.push(url);
      if (signIn === "auto" && session.signIn && session.signIn.status === "pending") {
        session.wait(signInDelayMs).then(() => mock.completeSignIn());
      }
      if (options.onOpenUrl) {
        options.onOpenUrl(url);
      }
    },
    // A restore or a change of the host's context the test made (session.restoreInstanceState, session.setHostContext),
    // or a track capture's progress.
    onHostEvent(name, payload) {
      if (session.stopped) {
        return;
      }
      window.dispatchEvent(new CustomEvent(hostEvents[name], { detail: overTheWire(payload) }));
      if (options.onHostEvent) {
        options.onHostEvent(name, payload);
      }
    },
  });

  // Every timer goes through the session's wait(), so uninstall() stops them
  // all; each answer is checked once more as it leaves, the last moment
  // before the page has it.
  function send(method, payload) {
    const answer = session.handleBridgeCall(method, overTheWire(payload || {}));
    const delayed = latencyMs > 0 ? session.wait(latencyMs).then(() => answer) : answer;
    return Promise.resolve(delayed).then(
      (result) => (session.stopped ? never() : overTheWire(result)),
      (error) => (session.stopped ? never() : Promise.reject(error)),
    );
  }

  const bridge = {
    version: bridgeVersion,
    bridgeVersion,
    pluginVersion,
    releaseTag,
    hostKind: session.hostKind,
    platform,
  };
  for (const [name, toPayload] of Object.entries(members)) {
    bridge[name] = (...args) => send(name, toPayload(...args));
  }
  Object.defineProperty(bridge, "__varnelMock", { value: true });

  function dispatchDrop(detail) {
    window.dispatchEvent(new CustomEvent("vn-native-file-drop", { detail }));
  }

  function routeTakesDrops() {
    return routes === null || routes.includes(String(location.pathname));
  }

  function carriesFiles(event) {
    try {
      return Array.from(event.dataTransfer.types).includes("Files");
    } catch {
      return false;
    }
  }

  function onDragOver(event) {
    if (routeTakesDrops() && carriesFiles(event)) {
      event.preventDefault();
    }
  }

  function onDrop(event) {
    if (!routeTakesDrops() || !carriesFiles(event)) {
      return;
    }
    event.preventDefault();
    mock.dropFiles(Array.from(event.dataTransfer.files));
  }

  const mock = {
    bridge,
    session,
    /** The session's handlers (method -> handler), to change between calls. */
    handlers: session.handlers,
    /** URLs handed to openExternalUrl, in order. */
    openedUrls,
    /** Stages `files` (File objects) and sends the drop event the plug-in would send. */
    dropFiles(files) {
      const staged = [];
      let rejected = 0;
      for (const file of files) {
        const record = session.stageFile(file);
        if (record.ok) {
          staged.push(record);
        } else {
          rejected += 1;
        }
      }
      const detail = { files: staged, rejectedFileCount: rejected };
      if (staged.length === 0) {
        detail.message = files.length === 0
          ? "The DAW did not expose a readable audio file to the plugin."
          : "The dropped item was not a supported audio file.";
      }
      session.wait(16).then(() => dispatchDrop(overTheWire(detail)));
      return detail;
    },
    /** Sends a native diagnostic ("vn-native-diagnostic"). */
    diagnostic(type, details) {
      if (session.stopped) {
        return;
      }
      const detail = { type };
      if (details !== undefined) {
        detail.details = details;
      }
      window.dispatchEvent(new CustomEvent("vn-native-diagnostic", { detail: overTheWire(detail) }));
    },
    /**
     * The user's browser finishing sign-in: it returns to the redirect
     * address with a code and the state added, as the reference server's
     * mock identity page sends it. Answers the listener's HTTP status.
     */
    completeSignIn(code = randomCode()) {
      const attempt = session.signIn;
      if (!attempt || session.stopped) {
        return 0;
      }
      return session.visitCallback(`${attempt.redirectUri}&code=${encodeURIComponent(code)}&state=${attempt.state}`);
    },
    /**
     * Removes the bridge and its listeners. No drop, sign-in or answer of
     * this mock comes after this: a call still waiting, or one made later on
     * a kept bridge object, never settles, as when the editor closes; only
     * the page's own time-out ends it.
     */
    uninstall() {
      session.stop();
      window.removeEventListener("dragover", onDragOver);
      window.removeEventListener("drop", onDrop);
      if (window.__VN_NATIVE__ === bridge) {
        delete window.__VN_NATIVE__;
      }
    },
  };

  if (drops) {
    window.addEventListener("dragover", onDragOver);
    window.addEventListener("drop", onDrop);
  }
  window.__VN_NATIVE__ = bridge;
  return mock;
}

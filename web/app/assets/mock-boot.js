// ?mock=1: runs the reference page in an ordinary browser against the SDK's
// mock bridge (drops of audio files from the desktop import, exports land in
// memory, sign-in completes through a mock identity step). Inside the plug-in
// the real bridge exists and nothing is installed. What the page keeps for
// its instance lasts while the tab does, as the plug-in keeps it while its
// editor closes and opens; tests drive the mock's host through
// window.__varnelMock (session.setHostContext, session.restoreInstanceState).

import { installMockBridge } from "/sdk/mock.js";

const storageKey = "varnel-mock-instance-state";

function keptInTab() {
  try {
    const text = sessionStorage.getItem(storageKey);
    return text ? JSON.parse(text) : undefined;
  } catch {
    return undefined;
  }
}

function keepInTab(session) {
  try {
    sessionStorage.setItem(storageKey, JSON.stringify(session.instanceState));
  } catch {
    // A tab without storage keeps nothing across loads.
  }
}

function install(instanceState) {
  let mock = null;
  mock = installMockBridge({
    routes: null,
    instanceState,
    handlers: {
      async setInstanceState(payload, { next, session }) {
        const answer = await next();
        keepInTab(session);
        return answer;
      },
    },
    onHostEvent(name) {
      if (name === "vnInstanceStateRestored" && mock) {
        keepInTab(mock.session);
      }
    },
  });
  return mock;
}

if (new URLSearchParams(location.search).get("mock") === "1") {
  let mock;
  try {
    mock = install(keptInTab());
  } catch {
    // What the tab kept is not a state the mock takes: start with nothing.
    sessionStorage.removeItem(storageKey);
    mock = install(undefined);
  }
  window.__varnelMock = mock;
}

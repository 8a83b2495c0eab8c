// Project panel, on the page SDK: what the host says of the song and the
// track this instance sits on (tempo, time signature, transport, position,
// the track's name and colour), live as the plug-in reports it, and one text
// field kept with the host's project: saved with setInstanceState as the
// user types, read back when the page loads (the editor reopened, the project
// opened again) and when the host restores a state (a reload, an undo).

import { getHostContext, getInstanceState, onHostContext, onInstanceStateRestored, setInstanceState } from "/sdk/index.js";

const app = window.VarnelApp;
// Typing is saved once it pauses: each save marks the host's project changed.
const SAVE_AFTER_MS = 300;

function formatNumber(value, digits) {
  return Number(value.toFixed(digits)).toString();
}

function describeTransport(context) {
  if (context.playing === null) {
    return "";
  }
  const parts = [context.playing ? "playing" : "stopped"];
  if (context.recording) {
    parts.push("recording");
  }
  if (context.looping) {
    parts.push(context.loop ? `loop ${formatNumber(context.loop.startPpq, 3)}–${formatNumber(context.loop.endPpq, 3)}` : "loop");
  }
  return parts.join(", ");
}

function describePosition({ seconds, ppq }) {
  const parts = [];
  if (seconds !== null) {
    parts.push(`${seconds.toFixed(3)} s`);
  }
  if (ppq !== null) {
    parts.push(`${ppq.toFixed(3)} ppq`);
  }
  return parts.join(" · ");
}

// The field's text in what the instance keeps ("" for a state of another shape).
function noteOf(state) {
  return state !== null && typeof state === "object" && !Array.isArray(state) && typeof state.note === "string" ? state.note : "";
}

function init(panel) {
  const body = panel.body;
  body.innerHTML =
    '<dl class="kv project-fields">' +
    '  <dt>track</dt><dd data-project="track"><span class="project-swatch" aria-hidden="true"></span><span data-project="trackName">–</span></dd>' +
    '  <dt>tempo</dt><dd data-project="tempo">–</dd>' +
    '  <dt>signature</dt><dd data-project="timeSignature">–</dd>' +
    '  <dt>transport</dt><dd data-project="transport">–</dd>' +
    '  <dt>position</dt><dd data-project="position">–</dd>' +
    '  <dt>instance</dt><dd data-project="instanceId">–</dd>' +
    "</dl>" +
    '<label class="project-note-label">kept with the project' +
    '  <input type="text" class="project-note" spellcheck="false" disabled>' +
    "</label>";

  const swatch = body.querySelector(".project-swatch");
  const note = body.querySelector(".project-note");
  let saveTimer = 0;
  // Saves are sent one after another, so the last text typed is the one kept;
  // one still waiting when the host restores a state is dropped.
  let saving = Promise.resolve();
  let restores = 0;

  function show(field, value) {
    panel.showField("project", field, value);
  }

  function showContext(context) {
    const track = context.track;
    show("trackName", track.name);
    // The SDK passes on only "#rrggbb" colours.
    swatch.style.background = track.colour || "transparent";
    swatch.classList.toggle("shown", !!track.colour);
    show("tempo", context.tempo === null ? null : `${formatNumber(context.tempo, 3)} BPM`);
    show("timeSignature", context.timeSignature && `${context.timeSignature.numerator}/${context.timeSignature.denominator}`);
    show("transport", describeTransport(context));
    show("position", describePosition(context.position));
  }

  function showKept(kept, source) {
    clearTimeout(saveTimer);
    restores += 1;
    note.value = noteOf(kept.state);
    show("instanceId", kept.instanceId);
    app.report("project-state-shown", { source, instanceId: kept.instanceId, state: kept.state });
  }

  function save() {
    const text = note.value;
    const since = restores;
    saving = saving.then(() =>
      since !== restores ? undefined : setInstanceState(text === "" ? null : { note: text }).then(
        () => getInstanceState().then((kept) => {
          show("instanceId", kept.instanceId);
          panel.setStatus("kept with the project");
          app.report("project-state-kept", { state: kept.state, instanceId: kept.instanceId });
        }),
        (error) => {
          panel.setStatus(`not kept: ${error.message}`, true);
          app.log("error", `setInstanceState failed: ${error.message}`);
          app.report("project-state-failed", { code: error.code, message: error.message });
        },
      ),
    );
  }

  note.addEventListener("input", () => {
    clearTimeout(saveTimer);
    panel.setStatus("typing…");
    saveTimer = setTimeout(save, SAVE_AFTER_MS);
  });

  onHostContext(showContext);
  onInstanceStateRestored((kept) => {
    showKept(kept, "restore");
    panel.setStatus("restored by the host");
  });

  if (!app.nativeBridge()) {
    panel.setStatus("bridge unavailable: nothing is kept", true);
    return;
  }
  getHostContext().then(showContext, (error) => {
    app.log("error", `getHostContext failed: ${error.message}`);
  });
  getInstanceState().then(
    (kept) => {
      showKept(kept, "load");
      note.disabled = false;
    },
    (error) => {
      panel.setStatus(`nothing is kept here: ${error.message}`, true);
    },
  );
}

if (app) {
  app.registerPanel("project", init);
}

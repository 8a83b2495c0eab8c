// Loaded by the reference page with ?instance=1 (the page itself reports the
// "vn-instance-state-restored" and "vn-host-context" events, see app.js):
// reports what the plug-in keeps for this instance ("instance-state") and,
// with &keep=<word> when nothing is kept yet, keeps a value made of that word
// and text that is not ASCII ("instance-kept"), so a test can check that it
// lasts through the host's project; reports the host's context once
// ("host-context-read").
(function () {
  "use strict";

  var app = window.VarnelApp;
  var bridge = app && app.nativeBridge();
  if (!bridge) {
    return;
  }

  var keep = new URLSearchParams(location.search).get("keep");

  function messageOf(error) {
    return String((error && (error.message || error.name)) || error);
  }

  bridge.getHostContext().then(function (context) {
    app.report("host-context-read", { context: context });
  }, function (error) {
    app.report("host-context-read", { error: messageOf(error) });
  });

  bridge.getInstanceState().then(function (kept) {
    app.report("instance-state", { result: kept });
    if (!keep || !/^[A-Za-z0-9-]{1,40}$/.test(keep) || (kept && kept.state !== null)) {
      return undefined;
    }
    var state = { job: keep, title: "Prise été 音 🎧 \"quoted\"", take: 3, ratio: 0.1 + 0.2, tags: ["a", null, true] };
    return bridge.setInstanceState({ state: state }).then(function (result) {
      return bridge.getInstanceState().then(function (afterKeeping) {
        app.report("instance-kept", { state: state, result: result, after: afterKeeping });
      });
    });
  }).catch(function (error) {
    app.report("instance-state", { error: messageOf(error) });
  });
})();

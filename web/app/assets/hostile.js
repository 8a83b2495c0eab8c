// Loaded by the reference page with ?hostile=1: sends the plug-in malformed
// native-call events, the way any script in a page could, then one normal
// call, and reports every completion that came back.
(function () {
  "use strict";

  var app = window.VarnelApp;
  var backend = window.__JUCE__ && window.__JUCE__.backend;
  if (!app || !backend) {
    return;
  }

  var completions = [];
  backend.addEventListener("__juce__complete", function (message) {
    completions.push(message);
  });

  var events = [
    { name: "vnBridgeCall", params: 5, resultId: 9001 },
    { name: "vnBridgeCall", params: { 0: "getBridgeHealth" }, resultId: 9002 },
    { name: "vnBridgeCall", params: null, resultId: 9003 },
    { name: "vnBridgeCall", resultId: 9004 },
    { name: "vnBridgeCall", params: ["getBridgeHealth"] },
    { name: "vnBridgeCall", params: ["getBridgeHealth"], resultId: "9006" },
    { name: "notRegistered", params: ["getBridgeHealth"], resultId: 9007 },
    { name: "vnBridgeCall", params: [{ toString: 1 }, [[[[]]]], 3], resultId: 9008 },
    // Written as 21 digits: past an int64, so no promise's id (it must not wrap into one).
    { name: "vnBridgeCall", params: ["getBridgeHealth"], resultId: 1e20 },
    5,
    null,
    "text",
    [1, 2, 3],
  ];

  var sendFailures = 0;
  events.forEach(function (event) {
    try {
      backend.emitEvent("__juce__invoke", event);
    } catch (error) {
      sendFailures += 1;
    }
  });

  window.__VN_NATIVE__.getBridgeHealth().then(function (result) {
    // Completions of the malformed calls arrive before the normal one's.
    app.report("hostile-done", { normal: result, completions: completions, sendFailures: sendFailures });
  }, function (error) {
    app.report("hostile-done", { error: String(error), completions: completions });
  });
})();

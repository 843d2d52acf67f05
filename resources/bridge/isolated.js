// Isolated world "pellora" of the main window's top frame: the only code that
// can reach the native handler. It forwards calls posted by this window's own
// main world and posts the answers back.
(function () {
  "use strict";
  var TAG = "__pellora_bridge__";
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellora;
  if (!handler) return;
  var top = window === window.top;
  window.addEventListener("message", function (event) {
    if (event.source !== window) return;
    var data = event.data;
    if (!data || typeof data !== "object" || data[TAG] !== "call") return;
    var id = data.id;
    var text = data.text;
    if (typeof id !== "number" || typeof text !== "string") return;
    var reply = function (answer) {
      var message = {};
      message[TAG] = "reply";
      message.id = id;
      message.text = answer;
      window.postMessage(message, "*");
    };
    handler.postMessage(JSON.stringify({ top: top, call: text })).then(
      function (answer) { reply(String(answer)); },
      function (error) { reply(JSON.stringify({ ok: false, error: String(error && error.message || error) })); }
    );
  });
})();

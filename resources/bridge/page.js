// Main world of the main window: the page's side of the command bridge.
// Calls go to the isolated world (the only code that reaches native) by
// window.postMessage; native pushes channel messages and events by calling
// __deliver and __event.
(function () {
  "use strict";
  if (window.__PELLORA__) return;
  var TAG = "__pellora_bridge__";
  var CHANNEL_PREFIX = "__CHANNEL__:";
  var nextCall = 1;
  // Ids start at a random point so a task of an earlier page load cannot reach
  // a channel of this one.
  var nextChannel = 1 + Math.floor(Math.random() * 0x10000000000);
  var pending = new Map();
  var channels = new Map();
  var listeners = new Map();

  window.addEventListener("message", function (event) {
    if (event.source !== window) return;
    var data = event.data;
    if (!data || typeof data !== "object" || data[TAG] !== "reply") return;
    var call = pending.get(data.id);
    if (!call) return;
    pending.delete(data.id);
    var answer;
    try {
      answer = JSON.parse(data.text);
    } catch (e) {
      call.reject(String(e));
      return;
    }
    if (answer && answer.ok === true) call.resolve(answer.value);
    else call.reject(answer ? answer.error : "bridge failure");
  });

  function isBytes(args) {
    return args instanceof ArrayBuffer || ArrayBuffer.isView(args);
  }

  var bridge = {
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var text;
        try {
          text = isBytes(args)
            ? JSON.stringify({ cmd: String(cmd), bytes: true })
            : JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (e) {
          reject(String(e));
          return;
        }
        var id = nextCall++;
        pending.set(id, { resolve: resolve, reject: reject });
        var message = {};
        message[TAG] = "call";
        message.id = id;
        message.text = text;
        window.postMessage(message, "*");
      });
    },
    channel: function (onMessage) {
      var id = nextChannel++;
      channels.set(id, onMessage);
      return {
        id: id,
        toJSON: function () { return CHANNEL_PREFIX + id; },
        close: function () { channels.delete(id); },
      };
    },
    listen: function (event, handler) {
      var set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      set.add(handler);
      return function () { set.delete(handler); };
    },
    __deliver: function (id, message) {
      var onMessage = channels.get(id);
      if (onMessage) onMessage(message);
    },
    __event: function (name, payload) {
      var set = listeners.get(name);
      if (!set) return;
      Array.from(set).forEach(function (handler) {
        try {
          handler(payload);
        } catch (e) {
          setTimeout(function () { throw e; });
        }
      });
    },
  };
  Object.freeze(bridge);
  Object.defineProperty(window, "__PELLORA__", { value: bridge, writable: false, configurable: false });
})();

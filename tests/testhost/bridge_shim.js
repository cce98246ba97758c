// The page side of the test host's bridge: the same object the desktop shell injects, carried over
// HTTP. Answers and events arrive on one event stream, in the order the backend produced them.
(function () {
  "use strict";
  var clientId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  var source = new EventSource("/__velmora/events?client=" + clientId);

  function deliverEvent(name, payload) {
    var handlers = listeners.get(name);
    if (!handlers) return;
    Array.from(handlers.values()).forEach(function (handler) {
      try { handler({ event: name, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  source.onmessage = function (message) {
    var data = JSON.parse(message.data);
    if (data.kind === "answer") {
      var call = pending.get(data.id);
      if (!call) return;
      pending.delete(data.id);
      if (data.ok) call.resolve(data.value); else call.reject(data.value);
    } else if (data.kind === "event") {
      deliverEvent(data.event, data.payload);
    }
  };

  var nextListenerId = 1;
  function listen(event, handler) {
    var id = nextListenerId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(function () {
      var handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
    });
  }

  function invoke(cmd, args) {
    if (cmd === "plugin:process|restart") {
      setTimeout(function () { window.location.reload(); }, 0);
      return Promise.resolve(null);
    }
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      fetch("/__velmora/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ client: clientId, id: id, cmd: cmd, args: args === undefined ? {} : args }),
      }).then(function (response) {
        if (!response.ok) {
          pending.delete(id);
          response.text().then(reject, function () { reject("bridge error"); });
        }
      }, function (error) {
        pending.delete(id);
        reject(String(error));
      });
    });
  }

  // The bridge appears only once the stream is open, so no answer can be missed.
  source.onopen = function () {
    if (!window.__VELMORA_BRIDGE__) {
      window.__VELMORA_BRIDGE__ = { invoke: invoke, listen: listen };
    }
  };
})();

// The page side of the test host's bridge: the same object the desktop shell injects, carried over
// HTTP. Events come on one event stream, numbered; an answer names the last event emitted before it
// and is held back until that event has been delivered, so a stream's events precede its answer.
(function () {
  "use strict";
  var listeners = new Map();
  var seen = 0;
  var waiting = []; // answers held back: {seq, settle}
  var source = new EventSource("/events");

  function deliverEvent(name, payload) {
    var handlers = listeners.get(name);
    if (!handlers) return;
    Array.from(handlers.values()).forEach(function (handler) {
      try { handler({ event: name, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  function release() {
    waiting = waiting.filter(function (entry) {
      if (entry.seq > seen) return true;
      entry.settle();
      return false;
    });
  }

  source.onmessage = function (message) {
    var data = JSON.parse(message.data);
    if (data.hello) {
      seen = Math.max(seen, data.seq);
    } else {
      seen = data.seq;
      deliverEvent(data.event, data.payload);
    }
    release();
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
    return fetch("/invoke/" + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args === undefined ? {} : args),
    }).then(function (response) {
      var seq = Number(response.headers.get("X-Velmora-Event-Seq") || 0);
      return response.json().then(function (answer) {
        return new Promise(function (resolve, reject) {
          var settle = function () {
            if (answer.ok) resolve(answer.value); else reject(answer.error);
          };
          if (seq <= seen) settle(); else waiting.push({ seq: seq, settle: settle });
        });
      });
    }, function (error) {
      throw String(error);
    });
  }

  // The bridge appears only once the stream is open, so no event before an answer can be missed.
  source.onopen = function () {
    if (!window.__VELMORA_BRIDGE__) {
      window.__VELMORA_BRIDGE__ = { invoke: invoke, listen: listen };
    }
  };
})();

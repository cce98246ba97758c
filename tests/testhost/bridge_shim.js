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

  // The answer is {"ok":true,"value":…} or {"ok":false,"error":"…"}. invokeBytes answers the value's
  // JSON text as the bytes that came, never made into one large string, for the page to read its own way.
  var OK_PREFIX = new TextEncoder().encode('{"ok":true,"value":');
  // The body read as it arrives, a piece per task, so a large answer never holds the page in one go.
  function readBody(response) {
    var reader = response.body.getReader();
    var length = Number(response.headers.get("Content-Length"));
    var body = new Uint8Array(length > 0 ? length : 0);
    var size = 0;
    function nextTask() { return new Promise(function (resolve) { setTimeout(resolve, 0); }); }
    function next() {
      return reader.read().then(function (piece) {
        if (piece.done) return body.subarray(0, size);
        if (size + piece.value.length > body.length) {
          var larger = new Uint8Array(Math.max(body.length * 2, size + piece.value.length));
          larger.set(body.subarray(0, size));
          body = larger;
        }
        body.set(piece.value, size);
        size += piece.value.length;
        return nextTask().then(next);
      });
    }
    return next();
  }

  function bytesAnswer(body) {
    var ok = body.length > OK_PREFIX.length && OK_PREFIX.every(function (c, i) { return body[i] === c; });
    if (ok) return { ok: true, value: body.subarray(OK_PREFIX.length, body.length - 1) };
    return JSON.parse(new TextDecoder().decode(body));
  }

  function call(cmd, args, asBytes) {
    if (cmd === "plugin:process|restart") {
      setTimeout(function () { window.location.reload(); }, 0);
      return Promise.resolve(asBytes ? new TextEncoder().encode("null") : null);
    }
    return fetch("/invoke/" + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      // Arguments that carry bytes arrive as a Blob of JSON text the page made itself.
      body: args instanceof Blob ? args : JSON.stringify(args === undefined || args === null ? {} : args),
    }).then(function (response) {
      var seq = Number(response.headers.get("X-Velmora-Event-Seq") || 0);
      var read = asBytes ? readBody(response).then(bytesAnswer) : response.json();
      return read.then(function (answer) {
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
  function invoke(cmd, args) { return call(cmd, args, false); }
  function invokeBytes(cmd, args) { return call(cmd, args, true); }

  // The bridge appears only once the stream is open, so no event before an answer can be missed.
  source.onopen = function () {
    if (!window.__VELMORA_BRIDGE__) {
      window.__VELMORA_BRIDGE__ = { invoke: invoke, invokeBytes: invokeBytes, listen: listen };
    }
  };
})();

// The script the shell puts into the main view's top frame before the page's own scripts run: the
// bridge object the page's command client waits for.
#pragma once

namespace velmora::shell {

// Name of the script message handler the bridge posts to.
inline constexpr const char* bridge_handler_name = "velmora";
// Page function the shell calls to hand an event to the page's listeners.
inline constexpr const char* bridge_deliver_function = "__VELMORA_DELIVER__";

// Answers travel to the page as text: "1" + result JSON, or "0" + the error message as a JSON string.
// Arguments travel as an object the shell turns into JSON, or as the JSON text the page made.
inline constexpr const char* bridge_script = R"JS((() => {
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  if (!port || window.__VELMORA_BRIDGE__) return;
  const handlers = new Map();
  let nextId = 1;
  // Arguments are an object, or a Blob of the JSON text of one (the page writes those that carry
  // pictures itself). invokeBytes answers the result's JSON text as UTF-8 bytes, for the page to read its
  // own way.
  const post = (cmd, body) =>
    port.postMessage({ cmd: String(cmd), args: body }).then((reply) => {
      if (reply[0] === '1') return reply;
      throw JSON.parse(reply.slice(1));
    });
  const call = (cmd, args) =>
    args instanceof Blob ? args.text().then((body) => post(cmd, body)) : post(cmd, args === undefined || args === null ? {} : args);
  const invoke = (cmd, args) => call(cmd, args).then((reply) => JSON.parse(reply.slice(1)));
  const invokeBytes = (cmd, args) => call(cmd, args).then((reply) => new TextEncoder().encode(reply.slice(1)));
  const listen = (event, handler) => {
    const name = String(event);
    const id = nextId++;
    // Registered before the shell knows of it, so no event can arrive before its handler.
    handlers.set(id, { event: name, handler });
    return invoke('plugin:event|listen', { event: name, handler: id }).then(
      () => () => {
        if (handlers.delete(id)) invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
      },
      (error) => {
        handlers.delete(id);
        throw error;
      });
  };
  const deliver = (event, payload) => {
    for (const entry of Array.from(handlers.values())) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, '__VELMORA_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__VELMORA_BRIDGE__', { value: Object.freeze({ invoke, invokeBytes, listen }), enumerable: true });
})();
)JS";

} // namespace velmora::shell

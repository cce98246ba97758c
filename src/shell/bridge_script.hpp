// The script the shell puts into the main view's top frame before the page's own scripts run: the
// bridge object the page's command client waits for.
#pragma once

namespace velmora::shell {

// Name of the script message handler the bridge posts to.
inline constexpr const char* bridge_handler_name = "velmora";
// Page function the shell calls to hand an event to the page's listeners.
inline constexpr const char* bridge_deliver_function = "__VELMORA_DELIVER__";

// Answers travel to the page as text: "1" + result JSON, or "0" + the error message as a JSON string.
inline constexpr const char* bridge_script = R"JS((() => {
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  if (!port || window.__VELMORA_BRIDGE__) return;
  const handlers = new Map();
  let nextId = 1;
  const invoke = (cmd, args) =>
    port.postMessage({ cmd: String(cmd), args: args === undefined || args === null ? {} : args }).then((reply) => {
      const value = JSON.parse(reply.slice(1));
      if (reply[0] === '1') return value;
      throw value;
    });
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
  Object.defineProperty(window, '__VELMORA_BRIDGE__', { value: Object.freeze({ invoke, listen }), enumerable: true });
})();
)JS";

} // namespace velmora::shell

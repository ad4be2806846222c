// The page side of the shell, run in every page before the page's own
// scripts. Commands go to the core as one JSON text through the "morvel"
// message handler, whose reply is a JSON text too: {"value": ...} or
// {"error": "..."}; an error rejects the call with that text unchanged.
// Events arrive through __MORVEL__.dispatch, called by the core.
(() => {
  "use strict";
  if (window.__MORVEL__) return;
  const handler = window.webkit.messageHandlers.morvel;
  const subscriptions = new Map();

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(message).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
      return answer.value;
    });
  }

  async function listen(event, callback) {
    const id = await invoke("plugin:event|listen", { event: String(event) });
    subscriptions.set(id, { event: String(event), callback });
    return id;
  }

  async function unlisten(id) {
    subscriptions.delete(id);
    await invoke("plugin:event|unlisten", { id });
  }

  function dispatch(event, payload) {
    for (const [id, entry] of Array.from(subscriptions)) {
      if (entry.event !== event) continue;
      try {
        entry.callback({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, "__MORVEL__", {
    value: Object.freeze({ invoke, listen, unlisten, dispatch }),
  });
})();

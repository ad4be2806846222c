// The page side of the shell, run in every page before the page's own
// scripts. Commands go to the core as one JSON text through the "morvel"
// message handler, whose reply is a JSON text too: {"value": ...} or
// {"error": "..."}; an error rejects the call with that text unchanged.
// Events arrive through __MORVEL__.dispatch, called by the core.
//
// The core calls this function with `calls`: the most bytes of UTF-8 a
// call's text may take (maxBytes) and its answer to a longer one (tooLong).
((calls) => {
  "use strict";
  if (window.__MORVEL__) return;
  const handler = window.webkit.messageHandlers.morvel;
  const subscriptions = new Map();

  // The core refuses a longer call unread, but the web engine first copies
  // the whole text across, holding the window for seconds when it is tens of
  // megabytes: such a call is refused here, with the core's answer. A UTF-16
  // unit takes one to three bytes of UTF-8 (a pair four), so the bytes are
  // counted only when the length alone cannot tell; JSON.stringify leaves no
  // lone surrogate to count.
  function pastTheBound(message) {
    if (message.length > calls.maxBytes) return true;
    if (message.length * 3 <= calls.maxBytes) return false;
    return new TextEncoder().encode(message).length > calls.maxBytes;
  }

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    if (pastTheBound(message)) return Promise.reject(calls.tooLong);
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
})

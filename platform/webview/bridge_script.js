// The page side of the command bridge, injected at the start of every top-level document.
//
// window.__ORVIX_BRIDGE__.invoke(command, args) -> Promise of the command's answer; a refusal
//   or failure rejects with plain text.
// window.__ORVIX_BRIDGE__.listen(event, handler) -> Promise of a function that stops listening;
//   the handler gets {event, id, payload}.
//
// The shell hands each committed document a token of its own through
// window.__ORVIX_BRIDGE_NATIVE__; every call carries it, so that the shell knows which window
// and which document is calling. Calls made before the token arrives wait for it; when the
// shell says the document gets none, they and every later call reject with its reason.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__ORVIX_BRIDGE__")) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.orvixBridge;
  if (!channel) return;

  // Taken now, before the page's own scripts can replace them.
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const UrlCtor = URL;
  const location = window.location;
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  const LISTEN = "events.listen";
  const UNLISTEN = "events.unlisten";

  let token = null;
  let refusal = null;
  let waiting = [];  // {resolve, reject} of the calls waiting for the token
  const listeners = new Map();  // id -> {event, handler}
  let nextId = 1;

  const tokenReady = () => {
    if (token !== null) return Promise.resolve(token);
    if (refusal !== null) return Promise.reject(refusal);
    return new Promise((resolve, reject) => waiting.push({resolve, reject}));
  };

  function settle(outcome) {
    const calls = waiting;
    waiting = [];
    for (const call of calls) outcome(call);
  }

  const textOf = (error) =>
      error && typeof error === "object" && "message" in error ? String(error.message)
                                                               : String(error);

  async function invoke(command, args) {
    const current = await tokenReady();
    let message;
    try {
      message = stringify({token: current, cmd: String(command), args: args === undefined ? {} : args});
    } catch (error) {
      throw textOf(error);
    }
    let answer;
    try {
      answer = await post(message);
    } catch (error) {
      throw textOf(error);
    }
    return answer === undefined ? null : parse(answer);
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen needs a handler function";
    const name = String(event);
    const id = nextId++;
    listeners.set(id, {event: name, handler});
    try {
      await invoke(LISTEN, {event: name, handler: id});
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return () => listeners.delete(id) ? invoke(UNLISTEN, {event: name, handler: id})
                                      : Promise.resolve(null);
  }

  // The token comes right after the document commits. Should it land in a newer document of
  // another origin (a navigation that committed in between), that document refuses it.
  function accept(newToken, committedUrl) {
    let committed;
    try {
      committed = new UrlCtor(committedUrl);
    } catch (error) {
      return false;
    }
    if (committed.protocol !== location.protocol || committed.host !== location.host) return false;
    token = String(newToken);
    refusal = null;
    settle((call) => call.resolve(token));
    return true;
  }

  // The shell has no token for this document (a newer one may still bring one).
  function refuse(reason) {
    token = null;
    refusal = String(reason);
    settle((call) => call.reject(refusal));
  }

  function deliver(forToken, event, idsJson, payloadJson) {
    if (token === null || forToken !== token) return;
    const payload = parse(payloadJson);
    for (const id of parse(idsJson)) {
      const listener = listeners.get(id);
      if (!listener || listener.event !== event) continue;
      try {
        listener.handler({event, id, payload});
      } catch (error) {
        console.error(error);
      }
    }
  }

  const fixed = (value) => ({value, writable: false, configurable: false, enumerable: false});
  define(window, "__ORVIX_BRIDGE__", fixed(freeze({invoke, listen})));
  define(window, "__ORVIX_BRIDGE_NATIVE__", fixed(freeze({accept, refuse, deliver})));
})();

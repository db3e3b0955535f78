// The page side of the window's bindings. The window adds this script to every
// document before the document's own scripts run, followed by one call of
// __twkBridge.define with the bound names. Each name becomes a global function
// that sends {id, name, args} to the program as JSON and returns a promise at
// once; the program settles it later by running __twkBridge.settle(id, ok, value).
// The program asks the page in turn by running __twkBridge.ask(id, name): the
// page calls its global function of that name and sends back
// {answer: id, ok, value} once the value is there.
"use strict";
(() => {
  const pending = new Map();
  let lastId = 0;

  // WebView2 gives the page chrome.webview; WebKitGTK a named message handler.
  function send(message) {
    const webview = window.chrome && window.chrome.webview;
    if (webview) webview.postMessage(message);
    else window.webkit.messageHandlers.twk.postMessage(message);
  }

  function call(name, args) {
    return new Promise((resolve, reject) => {
      const id = ++lastId;
      pending.set(id, { resolve, reject });
      try {
        send(JSON.stringify({ id, name, args }));
      } catch (err) {
        // Arguments JSON cannot carry (a BigInt, a cycle) never reach the program.
        pending.delete(id);
        reject(String(err && err.message ? err.message : err));
      }
    });
  }

  function define(names) {
    for (const name of names) window[name] = (...args) => call(name, args);
  }

  function settle(id, ok, value) {
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (ok) waiting.resolve(value);
    else waiting.reject(value);
  }

  function ask(id, name) {
    const reply = (ok, value) => send(JSON.stringify({ answer: id, ok, value }));
    Promise.resolve()
      .then(() => window[name]())
      .then((value) => reply(true, value === undefined ? null : value))
      .catch((err) => reply(false, String(err && err.message ? err.message : err)));
  }

  Object.defineProperty(window, "__twkBridge", { value: Object.freeze({ define, settle, ask }) });
})();

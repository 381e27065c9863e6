// Injected into the main frame of the server's pages in the main window, before the page's
// own scripts. The server's application raises notifications only when they are granted, and
// the web view's own ones reach no desktop: this reports "granted" and hands every
// notification to the shell's "notify" command.
(function () {
  "use strict";
  // The local pages keep the web view's own notification interface.
  if (location.protocol === "__ORVIX_LOCAL_SCHEME__:") return;
  // The script can run again in a document that already has it.
  if (window.__ORVIX_DESKTOP__) return;

  Object.defineProperty(window, "__ORVIX_DESKTOP__", {
    value: Object.freeze({ version: "__ORVIX_DESKTOP_VERSION__" }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // A refused or failed call never reaches the page.
  function forward(title, body) {
    try {
      const bridge = window.__ORVIX_BRIDGE__;
      if (!bridge || typeof bridge.invoke !== "function") return;
      const pending = bridge.invoke("notify", {
        title: String(title),
        body: body === null || body === undefined ? "" : String(body),
      });
      if (pending && typeof pending.then === "function") pending.then(undefined, function () {});
    } catch (ignored) {
      // Nothing of the bridge may break the page.
    }
  }

  function DesktopNotification(title, options) {
    this.title = String(title);
    this.body =
      options && options.body !== null && options.body !== undefined ? String(options.body) : "";
    this.onclick = null;
    this.onclose = null;
    this.onerror = null;
    this.onshow = null;
    forward(this.title, this.body);
  }
  DesktopNotification.prototype.close = function () {};
  DesktopNotification.prototype.addEventListener = function () {};
  DesktopNotification.prototype.removeEventListener = function () {};
  DesktopNotification.prototype.dispatchEvent = function () {
    return false;
  };
  DesktopNotification.permission = "granted";
  // Pages that still pass a callback, as browsers allow, raise their notifications only in it.
  DesktopNotification.requestPermission = function (callback) {
    const granted = Promise.resolve("granted");
    if (typeof callback === "function") granted.then(callback);
    return granted;
  };

  window.Notification = DesktopNotification;
})();

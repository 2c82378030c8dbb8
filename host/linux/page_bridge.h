// The script the Host puts into the page before any of the page's own scripts run. It defines
//
//   window.__heye.invoke(name, args) -> Promise  resolves with the command's result, rejects with its
//                                                error object {message, kind?, friendly?, status?}
//   window.__heye.on(eventName, callback)         callback(payload) for each event; returns unsubscribe
//   window.__heye.beforeLeave(fn)                  fn(keysSent) (may answer a promise) runs before the window
//                                                closes; keysSent counts the key presses the window has
//                                                passed to this page so far; returns unregister
//
// Commands go to the Host as one JSON text {name, args} over the "heye" message channel, which answers
// with the command table's {"ok", "result" | "error"} as JSON text. Events arrive by the Host calling
// __heye._emit(name, payload). Before it closes the window the Host runs kLeaveScript, which calls every
// beforeLeave function and answers once all have settled.
#pragma once

namespace heye::host {

inline constexpr const char* kPageBridgeScript = R"JS((() => {
  "use strict";
  if (window.__heye) return;
  const channel = window.webkit.messageHandlers.heye;
  const listeners = new Map();
  const leaving = new Set();
  const bridge = {
    invoke(name, args) {
      let text;
      try {
        text = JSON.stringify({ name: String(name), args: args ?? {} });
      } catch (e) {
        return Promise.reject({ message: "the arguments cannot be sent: " + e.message, kind: "bad-arguments" });
      }
      return channel.postMessage(text).then((answerText) => {
        const answer = JSON.parse(answerText);
        if (answer.ok) return answer.result;
        throw answer.error;
      });
    },
    on(name, callback) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(callback);
      return () => set.delete(callback);
    },
    beforeLeave(fn) {
      leaving.add(fn);
      return () => leaving.delete(fn);
    },
  };
  Object.defineProperty(bridge, "_emit", {
    value(name, payload) {
      for (const callback of [...(listeners.get(name) ?? [])]) {
        try {
          callback(payload);
        } catch (e) {
          console.error("[bridge] event listener failed:", e);
        }
      }
    },
  });
  Object.defineProperty(bridge, "_leave", {
    value(keysSent) {
      const work = [...leaving].map(async (fn) => fn(keysSent));
      return Promise.allSettled(work).then((outcomes) => outcomes.filter((o) => o.status === "rejected").length);
    },
  });
  Object.defineProperty(window, "__heye", { value: Object.freeze(bridge), enumerable: false });
})();)JS";

// Run once the start page has loaded: one round trip through the bridge, then a wait until the interface
// marks its first screen as painted (data-shown on the root element: "today", or "error" for the error
// screen). The Host logs the outcome ("[host] ready …"), which start-up checks wait for and start-up
// measurements end at. The wait is bounded only so that a page that never marks still gets reported.
inline constexpr const char* kReadyProbeScript = R"JS(
  const notifications = await window.__heye.invoke("plugin:notification|is_permission_granted", {});
  const html = document.documentElement;
  await new Promise((resolve) => {
    if (html.dataset.shown) return resolve();
    const observer = new MutationObserver(() => html.dataset.shown && finish());
    const timer = setTimeout(() => finish(), 120000);
    function finish() {
      observer.disconnect();
      clearTimeout(timer);
      resolve();
    }
    observer.observe(html, { attributes: true, attributeFilter: ["data-shown"] });
  });
  const root = document.getElementById("root");
  const text = root ? root.innerText.replace(/\s+/g, " ").trim().slice(0, 60) : "";
  return JSON.stringify({
    title: document.title,
    shown: html.dataset.shown ?? null,
    drawn: root ? root.childNodes.length : -1,
    text,
    notifications,
  });
)JS";

// Run when the window is asked to close: the page's last saves, awaited. Answers the number of them that
// failed (null when the page has no bridge, e.g. it never finished loading).
// The number of key presses passed to the page comes as the argument `keys`.
inline constexpr const char* kLeaveScript = R"JS(
  return window.__heye && window.__heye._leave ? await window.__heye._leave(keys) : null;
)JS";

}  // namespace heye::host

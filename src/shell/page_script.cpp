#include "shell/page_script.hpp"

#include "core/json_forms.hpp"

namespace quelmo::shell {
namespace {

// Requests go to the native side as JSON text {id, cmd, payload | bytes}; answers come back
// through reply(id, ok, value) and events through event(name, payload), both called by the
// shell. A rejection carries the raw JSON value, as the command produced it.
constexpr std::string_view kBody = R"JS(
  if (window.__QUELMO_IPC__) return;
  const handler = window.webkit.messageHandlers.quelmoIpc;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const invoke = (cmd, payload = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    const bytes = payload instanceof ArrayBuffer ? new Uint8Array(payload)
      : (ArrayBuffer.isView(payload) ? new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength) : null);
    const request = bytes ? { id, cmd, bytes: Array.from(bytes) } : { id, cmd, payload };
    handler.postMessage(JSON.stringify(request));
  });
  const ipc = Object.freeze({
    label: FACTS.label,
    logLevel: FACTS.logLevel,
    os: Object.freeze({ type: FACTS.osType, version: FACTS.osVersion }),
    invoke,
    reply(id, ok, value) {
      const request = pending.get(id);
      if (!request) return;
      pending.delete(id);
      (ok ? request.resolve : request.reject)(value);
    },
    on(event, callback) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, callback);
      return id;
    },
    off(event, id) {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
    },
    event(name, payload) {
      const forEvent = listeners.get(name);
      if (!forEvent) return;
      for (const callback of [...forEvent.values()]) {
        try { callback({ event: name, payload }); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, '__QUELMO_IPC__', { value: ipc });

  const externalLink = /^(https?:\/\/|mailto:|tel:)/;
  document.addEventListener('click', (e) => {
    const link = e.target instanceof Element ? e.target.closest('a') : null;
    if (!link || link.target !== '_blank' || !externalLink.test(link.href)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: link.href }).catch((err) => console.error(err));
  });

  // Only a press directly on a marked element drags: its unmarked children (a button in the
  // header) keep their own clicks. The element pressed is the first of the composed path, since
  // the page's views live in shadow roots, where e.target is only their outermost host.
  document.addEventListener('mousedown', (e) => {
    const pressed = e.composedPath()[0];
    if (e.button !== 0 || !(pressed instanceof Element)) return;
    const marker = pressed.getAttribute('data-drag-region');
    if (marker === null || marker === 'false') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const op = e.detail === 2 ? 'plugin:window|toggle_maximize' : 'plugin:window|start_dragging';
    invoke(op, {}).catch((err) => console.error(err));
  }, true);
)JS";

}  // namespace

// Requests and listeners share one id counter starting at 1, and reply ignores an id it does not
// hold, so a late or repeated answer has no effect. A binary payload (an ArrayBuffer or typed
// view) is sent as a bytes array of numbers. event iterates over a copy of the callbacks, so a
// callback may call off during delivery, and one that throws does not stop the rest.
std::string page_script(const PageFacts& facts) {
    // The facts go through JSON encoding, so the label and version texts land in the script as
    // literals.
    const core::Json json{{"label", facts.window_label},
                          {"osType", facts.os_type},
                          {"osVersion", facts.os_version},
                          {"logLevel", facts.log_level}};
    // The protocol and host test keeps the body out of any page outside the app's origin; the
    // body's own early return keeps it from installing twice in one page.
    return "(() => {\n  if (location.protocol !== 'quelmo:' || location.host !== 'localhost') return;\n  const FACTS "
           "= " +
           core::json_text(json) + ";" + std::string(kBody) + "})();\n";
}

}  // namespace quelmo::shell

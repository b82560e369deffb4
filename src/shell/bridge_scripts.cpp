/*
 * Holds the two scripts that connect a page to the shell and fills the window's label into the
 * first. In the page, invoke numbers each call, keeps its promise under that number and dispatches
 * a DOM event with JSON text. The relay, in its own script world, posts the command to the native
 * handler and sends back a reply event with the same number, which settles the promise. Shell
 * events skip the relay: they enter through __quillmoorEvents and reach the handlers whose event
 * name matches.
 */
#include "shell/bridge_scripts.hpp"

#include "core/json.hpp"

namespace qm::shell {
namespace {

// Page world. Talks to the relay only through DOM events carrying JSON text, which is all that
// crosses between script worlds. Events come straight in: the shell evaluates a call of
// __quillmoorEvents with the batch written as a literal, which the engine parses once.
constexpr std::string_view kPageScript = R"js((() => {
  "use strict";
  if (window.__QUILLMOOR__) return;
  const label = __QM_LABEL__;
  const REQUEST = "quillmoor:bridge-request";
  const REPLY = "quillmoor:bridge-reply";
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const pending = new Map();
  const handlers = new Map();
  let nextCall = 0;
  let nextHandler = 0;

  document.addEventListener(REPLY, (e) => {
    if (typeof e.detail !== "string") return;
    const m = parse(e.detail);
    const call = pending.get(m.id);
    if (!call) return;
    pending.delete(m.id);
    if (Object.prototype.hasOwnProperty.call(m, "err")) call.reject(m.err);
    else call.resolve(m.ok);
  });

  function deliver(events) {
    if (!Array.isArray(events)) return;
    for (const [event, payload] of events) {
      for (const [id, h] of handlers) {
        if (h.event !== event) continue;
        try {
          h.fn({ event, id, payload });
        } catch (err) {
          setTimeout(() => {
            throw err;
          });
        }
      }
    }
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = ++nextCall;
      let text;
      try {
        const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
        text = stringify(bytes ? { id, cmd: String(cmd), bytes: true }
                               : { id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (err) {
        reject(String((err && err.message) || err));
        return;
      }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent(REQUEST, { detail: text }));
    });
  }

  async function listen(event, handler) {
    const eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: ++nextHandler });
    handlers.set(eventId, { event, fn: handler });
    return () => {
      if (handlers.delete(eventId)) invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    };
  }

  const windowOps = Object.freeze({
    minimize: () => invoke("plugin:window|minimize", { label }).then(() => undefined),
    toggleMaximize: () => invoke("plugin:window|toggle_maximize", { label }).then(() => undefined),
    close: () => invoke("plugin:window|close", { label }).then(() => undefined),
  });

  // Drag region: a primary press on an element marked data-quillmoor-drag-region moves the
  // window, a double press toggles maximize. Children of the region (buttons) keep their clicks.
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute("data-quillmoor-drag-region")) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(cmd, {}).catch(() => {});
  });

  // The page's alert box is the shell's message box. Its question box is not granted, so the
  // request is refused and nothing is ever confirmed.
  const boxText = (message) => (message === undefined ? "" : String(message));
  window.alert = function alert(message) {
    invoke("plugin:dialog|message", { message: boxText(message) }).catch(() => {});
  };
  window.confirm = function confirm(message) {
    invoke("plugin:dialog|confirm", { message: boxText(message) }).catch(() => {});
    return false;
  };

  Object.defineProperty(window, "__quillmoorEvents", { value: deliver, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__QUILLMOOR__", {
    value: Object.freeze({ invoke, listen, label, window: windowOps }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

// Bridge world: forwards requests to the message handler and answers back.
constexpr std::string_view kRelayScript = R"js((() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmoor;
  if (!handler) return;
  const reply = (text) => document.dispatchEvent(new CustomEvent("quillmoor:bridge-reply", { detail: text }));
  document.addEventListener("quillmoor:bridge-request", (e) => {
    if (typeof e.detail !== "string") return;
    let m;
    try {
      m = JSON.parse(e.detail);
    } catch {
      return;
    }
    const id = Number(m.id);
    const message = m.bytes ? { cmd: String(m.cmd), bytes: true } : { cmd: String(m.cmd), args: m.args };
    handler.postMessage(message).then(
      (answer) => reply('{"id":' + id + ',"ok":' + answer + "}"),
      (err) => reply(JSON.stringify({ id, err: err && typeof err === "object" && "message" in err ? String(err.message) : String(err) })),
    );
  });
})();
)js";

}  // namespace

// The page script returns at once if __QUILLMOOR__ already exists, so a repeated run does not add
// second listeners. It stores a call in pending before dispatching the request, because a reply
// whose number is not found there is dropped. listen adds its handler only once the shell has
// answered with an id, and that id later serves to unlisten. For an ArrayBuffer or a view only a
// bytes mark is sent, not the content.
std::string bridge_page_script(std::string_view window_label) {
  std::string script(kPageScript);
  const std::string placeholder = "__QM_LABEL__";
  // dump() gives a quoted and escaped literal, so for the label main the script reads const label
  // = "main"; and a quote inside a label cannot end the string early. The placeholder has to stay
  // in kPageScript: without it find returns npos and replace throws std::out_of_range. Only its
  // first occurrence is filled in.
  script.replace(script.find(placeholder), placeholder.size(), json(std::string(window_label)).dump());
  return script;
}

// The relay splices a successful answer into its reply unparsed, so the native side must return
// complete JSON text: [1,2] for call 7 becomes {"id":7,"ok":[1,2]}. Errors are plain text and
// therefore go through JSON.stringify. The returned view refers to a constant and stays valid for
// the whole run.
std::string_view bridge_relay_script() { return kRelayScript; }

}  // namespace qm::shell

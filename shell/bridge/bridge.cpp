#include "shell/bridge/bridge.hpp"

#include <utility>

#include "shell/acl/acl.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/commands/dispatch.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i; // the escaped character, whatever it is, ends nothing
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > max_depth) {
                return false;
            }
            break;
        case ']':
        case '}':
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
    return true;
}

bool json_depth_within(const nlohmann::json& value, std::size_t max_depth) {
    // Depth-first with an explicit stack: the value may be as deep as the
    // caller's own stack can bear, and this must not be what overflows it.
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) {
            continue;
        }
        if (depth + 1 > max_depth) {
            return false;
        }
        for (const auto& child : *node) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

Status check_bridge_key(std::string_view key) {
    if (key.empty() || key.size() > max_key_bytes) {
        return Error{"bridge message key must be 1 to " + std::to_string(max_key_bytes) + " bytes"};
    }
    return ok();
}

std::string bridge_too_large_text() {
    return "bridge message too large: more than " + std::to_string(max_bridge_message) + " bytes";
}

std::string_view bridge_request_listener_start() {
    return R"JS(    var request = event.detail;
    if (!request || typeof request !== 'object') return;
    var id = request.id;
    if (typeof id !== 'string' && typeof id !== 'number') return;
    event.preventDefault();
)JS";
}

Result<nlohmann::json> decode_bridge_args(std::optional<std::string_view> text) {
    if (!text || text->empty()) {
        return nlohmann::json::object();
    }
    if (text->size() > max_bridge_message) {
        return Error{bridge_too_large_text()};
    }
    if (!json_depth_within(*text, max_json_depth)) {
        return Error{"bridge message nests deeper than " + std::to_string(max_json_depth) +
                     " levels"};
    }
    nlohmann::json args = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
    if (args.is_discarded()) {
        return Error{"bridge message is not valid JSON"};
    }
    if (args.is_null()) {
        return nlohmann::json::object();
    }
    if (!args.is_object()) {
        return Error{"bridge message arguments must be a JSON object"};
    }
    return args;
}

std::string bridge_page_script(std::string_view app_origin, bool global_api) {
    // The page side knows nothing of where it runs: the host learns the
    // sending frame's origin and ancestors from the engine, through the
    // backend's own script, never from this one.
    //
    // Event listeners stay in the page; the host knows them by a handler id
    // and delivers by running __deliver in the page's main frame. Handler ids
    // start with a random per-frame prefix so that an event meant for a
    // listener in one frame can never be handed to another frame's.
    //
    // `transport(key, body, done)`, where the backend gives one, carries a
    // request to the host and calls done(ok, text) once; it is the engine's
    // own function, handed to this script alone. Without one, requests go
    // out as DOM events to a transport script that ran before any of the
    // page's.
    //
    // Strict, so that no function of the page it calls (a replaced built-in)
    // can walk up to its functions through `caller` and read the transport
    // from their `arguments`.
    std::string script = R"JS((function (transport) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__wrenfold_bridge__')) return;
  var appOrigin = ')JS" + std::string(app_origin) +
                         R"JS(';
  // A local page framed by a page of another origin is not served: whatever
  // it is fed comes from a page the application does not control. The host
  // refuses such a frame on its own; this only spares the page a dead API.
  if (location.origin === appOrigin && location.ancestorOrigins) {
    for (var a = 0; a < location.ancestorOrigins.length; a++) {
      if (location.ancestorOrigins[a] !== appOrigin) return;
    }
  }
  var requestEvent = ')JS" +
                         std::string(bridge_request_event) +
                         R"JS(';
  var replyEvent = ')JS" +
                         std::string(bridge_reply_event) +
                         R"JS(';
  var doc = document;
  var Event_ = window.CustomEvent;
  var Promise_ = window.Promise;
  var Map_ = window.Map;
  var dispatchEvent_ = EventTarget.prototype.dispatchEvent;
  var addEventListener_ = EventTarget.prototype.addEventListener;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var isArray = Array.isArray;

  var prefix = (function () {
    var words = new Uint32Array(2);
    if (window.crypto && window.crypto.getRandomValues) window.crypto.getRandomValues(words);
    else { words[0] = Math.random() * 4294967296; words[1] = Math.random() * 4294967296; }
    return words[0].toString(36) + words[1].toString(36);
  })();

  function settle(resolve, reject, ok, text) {
    if (!ok) { reject(new Error(text)); return; }
    var value;
    try { value = text.length ? parse(text) : null; } catch (e) { reject(e); return; }
    resolve(value);
  }
  var pending = new Map_();
  var nextRequest = 1;
  if (typeof transport !== 'function') {
    transport = null;
    addEventListener_.call(doc, replyEvent, function (event) {
      var reply = event.detail;
      if (!reply || typeof reply !== 'object') return;
      var entry = pending.get(reply.id);
      if (!entry) return;
      pending.delete(reply.id);
      settle(entry.resolve, entry.reject, reply.ok, String(reply.text));
    });
  }
  function send(key, body) {
    return new Promise_(function (resolve, reject) {
      if (transport) {
        transport(key, body, function (ok, text) { settle(resolve, reject, ok === true, '' + text); });
        return;
      }
      var id = prefix + '_r' + (nextRequest++);
      pending.set(id, { resolve: resolve, reject: reject });
      var taken = !dispatchEvent_.call(doc, new Event_(requestEvent, {
        cancelable: true, detail: { id: id, key: key, body: body }
      }));
      if (!taken && pending.delete(id)) reject(new Error('the bridge is not available in this frame'));
    });
  }
  function invoke(key, args) {
    var body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise_.reject(new Error('arguments are not serialisable: ' + e.message));
    }
    return send(String(key), typeof body === 'string' ? body : '{}');
  }

  var nextHandler = 1;
  var handlers = new Map_();
  function report(error) {
    setTimeout(function () { throw error; }, 0);
  }
  // Resolves to a function that stops listening; calling it twice is harmless.
  function listen(event, handler, options) {
    if (typeof handler !== 'function') {
      return Promise_.reject(new TypeError('the event handler must be a function'));
    }
    var id = prefix + '_' + (nextHandler++);
    handlers.set(id, handler);
    var args = { event: String(event), handler: id };
    if (options && options.target !== undefined) args.target = options.target;
    return invoke('event:listen', args).then(function (listenerId) {
      var stopped = false;
      return function unlisten() {
        if (stopped) return Promise_.resolve();
        stopped = true;
        handlers.delete(id);
        return invoke('event:unlisten', { event: String(event), id: listenerId });
      };
    }, function (error) {
      handlers.delete(id);
      throw error;
    });
  }
  function once(event, handler, options) {
    var unlisten = null;
    var done = false;
    return listen(event, function (e) {
      if (done) return;
      done = true;
      if (unlisten) unlisten().catch(report);
      handler(e);
    }, options).then(function (u) {
      unlisten = u;
      if (done) u().catch(report);
      return u;
    });
  }
  function emit(event, payload) {
    return invoke('event:emit', { event: String(event), payload: payload });
  }
  function emitTo(target, event, payload) {
    return invoke('event:emit_to', { target: target, event: String(event), payload: payload });
  }
  // The host hands an event over once per page: the listeners it reaches
  // here as [handler, id] pairs, and one payload that they all share.
  function deliver(event, listeners, payload) {
    if (!isArray(listeners)) return;
    for (var i = 0; i < listeners.length; i++) {
      var handler = handlers.get(listeners[i][0]);
      if (!handler) continue;
      try { handler({ event: event, id: listeners[i][1], payload: payload }); } catch (e) { report(e); }
    }
  }
  function define(name, value) {
    Object.defineProperty(window, name, {
      value: Object.freeze(value), enumerable: false, configurable: false, writable: false
    });
  }
  define('__wrenfold_bridge__', {
    invoke: invoke, listen: listen, once: once, emit: emit, emitTo: emitTo, __deliver: deliver
  });
)JS";
    if (global_api) {
        // The application's own scripts may prefer a plain global to the
        // bridge's internal name; it offers the same calls, nothing more.
        script += R"JS(  define('__WRENFOLD__', {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, once: once, emit: emit, emitTo: emitTo })
  });
)JS";
    }
    script += "})";
    return script;
}

std::vector<std::string> bridge_page_globals(bool global_api) {
    std::vector<std::string> names{"__wrenfold_bridge__"};
    if (global_api) {
        names.emplace_back("__WRENFOLD__");
    }
    return names;
}

std::string web_message_transport_script() {
    // The channel and the DOM functions are taken now, at document creation,
    // before any script of the page could replace them.
    return R"JS((function () {
  var channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var listenChannel = channel.addEventListener.bind(channel);
  var doc = document;
  var Event_ = window.CustomEvent;
  var Map_ = window.Map;
  var dispatchEvent_ = EventTarget.prototype.dispatchEvent;
  var addEventListener_ = EventTarget.prototype.addEventListener;
  var stringify = JSON.stringify;
  var maxBody = )JS" +
           std::to_string(max_bridge_message) + R"JS(;
  var tooLarge = ')JS" +
           bridge_too_large_text() +
           R"JS(';
  var replyEvent = ')JS" +
           std::string(bridge_reply_event) + R"JS(';
  var pending = new Map_();
  var nextCall = 1;
  function reply(id, ok, text) {
    dispatchEvent_.call(doc, new Event_(replyEvent, { detail: { id: id, ok: ok, text: text } }));
  }
  listenChannel('message', function (event) {
    var answer = event.data;
    if (!answer || typeof answer !== 'object' || !pending.has(answer.id)) return;
    var id = pending.get(answer.id);
    pending.delete(answer.id);
    reply(id, answer.ok === true, String(answer.text));
  });
  addEventListener_.call(doc, ')JS" +
           std::string(bridge_request_event) + "', function (event) {\n" +
           std::string(bridge_request_listener_start()) +
           R"JS(    var message = { id: nextCall++, key: typeof request.key === 'string' ? request.key : '' };
    if (typeof request.body === 'string') {
      // Each UTF-16 unit is at least one byte: longer is surely too large.
      if (request.body.length > maxBody) { reply(id, false, tooLarge); return; }
      message.body = request.body;
    }
    pending.set(message.id, id);
    try {
      post(stringify(message));
    } catch (e) {
      pending.delete(message.id);
      reply(id, false, String(e && e.message));
    }
  }, true);
})();
)JS";
}

Result<WebMessageCall> decode_web_message(std::string_view text) {
    if (text.size() > max_web_message) {
        return Error{"bridge message too large: " + std::to_string(text.size()) + " bytes"};
    }
    // The envelope is ours and flat; anything deeper is not worth parsing.
    if (!json_depth_within(text, 2)) {
        return Error{"bridge message is not a flat JSON object"};
    }
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return Error{"bridge message is not a JSON object"};
    }
    auto id = doc.find("id");
    if (id == doc.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0 ||
        id->get<std::uint64_t>() > max_web_message_id) {
        return Error{"bridge message needs a call id from 1 to 2^53 - 1"};
    }
    WebMessageCall call;
    call.id = id->get<std::uint64_t>();
    auto key = doc.find("key");
    if (key == doc.end() || !key->is_string()) {
        call.refusal = "bridge message needs a string \"key\"";
        return call;
    }
    call.key = std::move(key->get_ref<std::string&>());
    if (auto body = doc.find("body"); body != doc.end() && !body->is_null()) {
        if (!body->is_string()) {
            call.refusal = "bridge message \"body\" must be JSON text";
            return call;
        }
        call.body = std::move(body->get_ref<std::string&>());
    }
    return call;
}

std::string encode_web_message_reply(std::uint64_t id, const Result<nlohmann::json>& answer) {
    // Text that is not UTF-8 (a file name, say) is replaced, never thrown on.
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    nlohmann::json reply{{"id", id}, {"ok", answer.ok()}};
    reply["text"] =
        answer.ok() ? answer.value().dump(-1, ' ', false, replace) : answer.error().message;
    return reply.dump(-1, ' ', false, replace);
}

void dispatch(AppCore& core, PageRequest request, Responder respond) {
    if (auto status = check_bridge_key(request.key); !status) {
        respond(status.error());
        return;
    }
    const AppDefinition& def = core.definition;
    Caller& caller = request.caller;
    // Only the key and the sender decide; the arguments are not looked at
    // until the request may run.
    acl::Request check{request.key, caller.window, caller.webview, caller.page_url, caller.local};
    auto decision = acl::decide(def.acl, check);
    if (!decision.allowed()) {
        respond(Error{decision.refusal->text});
        return;
    }
    if (request.args_withheld) {
        respond(Error{"the arguments of command " + request.key +
                      " were not passed on from a page that is not local"});
        return;
    }
    auto args = decode_bridge_args(request.args_text);
    request.args_text.reset();
    if (!args) {
        respond(args.error());
        return;
    }
    std::string_view key = request.key;
    auto colon = key.find(':');
    std::string area(key.substr(0, colon));
    std::vector<acl::Grant> grants;
    for (const acl::Grant* grant : decision.grants) {
        grants.push_back(*grant);
    }
    Invocation call{request.key, std::string(key.substr(colon + 1)), std::move(*args),
                    std::move(caller), std::move(grants)};
    for (auto& plugin : core.plugins) {
        if (plugin->name() == area) {
            App app(core.shared_from_this());
            plugin->invoke(app, std::move(call), std::move(respond));
            return;
        }
    }
    run_shell_command(core, std::move(call), std::move(respond));
}

} // namespace wf::shell

#include "shell/bridge/bridge.hpp"

#include "shell/acl/acl.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/commands/dispatch.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell {

Result<BridgeMessage> decode_bridge_message(std::span<const std::uint8_t> body) {
    if (body.size() > max_bridge_message) {
        return Error{"bridge message too large: " + std::to_string(body.size()) +
                     " bytes (at most " + std::to_string(max_bridge_message) + ")"};
    }
    nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded()) {
        return Error{"bridge message is not valid JSON"};
    }
    if (!doc.is_object()) {
        return Error{"bridge message must be a JSON object"};
    }
    auto key = doc.find("key");
    if (key == doc.end() || !key->is_string()) {
        return Error{"bridge message needs a string \"key\""};
    }
    BridgeMessage message{key->get<std::string>(), nlohmann::json::object()};
    if (message.key.empty() || message.key.size() > 256) {
        return Error{"bridge message key must be 1 to 256 bytes"};
    }
    if (auto args = doc.find("args"); args != doc.end() && !args->is_null()) {
        if (!args->is_object()) {
            return Error{"bridge message \"args\" must be a JSON object"};
        }
        message.args = std::move(*args);
    }
    return message;
}

std::string bridge_page_script() {
    std::string endpoint = std::string(ipc_scheme) + "://localhost/";
    // The page side knows nothing of where it runs: the host learns the
    // sending frame's origin from the engine (the request's Origin header).
    //
    // Event listeners stay in the page; the host knows them by a handler id
    // and delivers by running __deliver in the page's main frame. Handler ids
    // start with a random per-frame prefix so that an event meant for a
    // listener in one frame can never be handed to another frame's.
    return R"JS((function () {
  if (Object.prototype.hasOwnProperty.call(window, '__wrenfold_bridge__')) return;
  var endpoint = ')JS" +
           endpoint + R"JS(';
  var nativeFetch = window.fetch.bind(window);
  function invoke(key, args) {
    var body;
    try {
      body = JSON.stringify({ key: String(key), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(new Error('arguments are not serialisable: ' + e.message));
    }
    return nativeFetch(endpoint, { method: 'POST', body: body, headers: { 'Content-Type': 'text/plain' } })
      .then(function (response) {
        return response.text().then(function (text) {
          if (response.ok) return text.length ? JSON.parse(text) : null;
          throw new Error(text);
        });
      });
  }

  var prefix = (function () {
    var words = new Uint32Array(2);
    if (window.crypto && window.crypto.getRandomValues) window.crypto.getRandomValues(words);
    else { words[0] = Math.random() * 4294967296; words[1] = Math.random() * 4294967296; }
    return words[0].toString(36) + words[1].toString(36);
  })();
  var nextHandler = 1;
  var handlers = new Map();
  function report(error) {
    setTimeout(function () { throw error; }, 0);
  }
  // Resolves to a function that stops listening; calling it twice is harmless.
  function listen(event, handler, options) {
    if (typeof handler !== 'function') {
      return Promise.reject(new TypeError('the event handler must be a function'));
    }
    var id = prefix + '_' + (nextHandler++);
    handlers.set(id, handler);
    var args = { event: String(event), handler: id };
    if (options && options.target !== undefined) args.target = options.target;
    return invoke('event:listen', args).then(function (listenerId) {
      var stopped = false;
      return function unlisten() {
        if (stopped) return Promise.resolve();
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
  function deliver(calls) {
    if (!Array.isArray(calls)) return;
    calls.forEach(function (call) {
      var handler = handlers.get(call[0]);
      if (!handler) return;
      try { handler(call[1]); } catch (e) { report(e); }
    });
  }
  Object.defineProperty(window, '__wrenfold_bridge__', {
    value: Object.freeze({
      invoke: invoke, listen: listen, once: once, emit: emit, emitTo: emitTo, __deliver: deliver
    }),
    enumerable: false, configurable: false, writable: false
  });
})();
)JS";
}

void dispatch(AppCore& core, Caller caller, BridgeMessage message, Responder respond) {
    const AppDefinition& def = core.definition;
    acl::Request request{message.key, caller.window, caller.webview, caller.page_url, caller.local};
    auto decision = acl::decide(def.acl, request);
    if (!decision.allowed()) {
        respond(Error{decision.refusal->text});
        return;
    }
    std::string_view key = message.key;
    auto colon = key.find(':');
    std::string area(key.substr(0, colon));
    std::vector<acl::Grant> grants;
    for (const acl::Grant* grant : decision.grants) {
        grants.push_back(*grant);
    }
    Invocation call{message.key, std::string(key.substr(colon + 1)), std::move(message.args),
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

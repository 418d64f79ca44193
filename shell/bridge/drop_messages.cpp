#include "shell/bridge/drop_messages.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace wf::shell {
namespace {

// Ours is a few dozen bytes; anything much longer is not worth parsing.
constexpr std::size_t max_drop_message = 256;

struct KindName {
    FileDrop::Kind kind;
    std::string_view name;
};
constexpr KindName kind_names[] = {{FileDrop::Kind::enter, "enter"},
                                   {FileDrop::Kind::over, "over"},
                                   {FileDrop::Kind::drop, "drop"},
                                   {FileDrop::Kind::leave, "leave"}};

std::optional<int> coordinate(const nlohmann::json& doc, const char* name) {
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    const auto value = it->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace

std::string web_message_drop_script() {
    // Everything the listeners use is taken now, at document creation,
    // before any script of the page could replace it; the listeners are the
    // first on the window's capture path, so nothing of the page sees the
    // drag before them, and stopping it there keeps it from the page.
    //
    // The engine's drag data is protected until the drop: before it, the
    // types say "Files" but the list of files is empty, so only the drop
    // brings files. Enter and leave follow the count of elements entered,
    // since the engine raises dragenter on the new element before dragleave
    // on the old one.
    return R"JS((function () {
  var channel = window.chrome && window.chrome.webview;
  if (!channel || typeof channel.postMessage !== 'function') return;
  var post = channel.postMessage.bind(channel);
  var postWithObjects = typeof channel.postMessageWithAdditionalObjects === 'function'
    ? channel.postMessageWithAdditionalObjects.bind(channel) : null;
  var top = window === window.top;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var round = Math.round;
  function accessor(object, name, which) {
    for (var o = object; o; o = Object.getPrototypeOf(o)) {
      var d = Object.getOwnPropertyDescriptor(o, name);
      if (d) return d[which];
    }
    return undefined;
  }
  var listen = EventTarget.prototype.addEventListener;
  var preventDefault = Event.prototype.preventDefault;
  var stopImmediatePropagation = Event.prototype.stopImmediatePropagation;
  var dataTransferOf = accessor(DragEvent.prototype, 'dataTransfer', 'get');
  var typesOf = accessor(DataTransfer.prototype, 'types', 'get');
  var filesOf = accessor(DataTransfer.prototype, 'files', 'get');
  var setDropEffect = accessor(DataTransfer.prototype, 'dropEffect', 'set');
  var clientX = accessor(MouseEvent.prototype, 'clientX', 'get');
  var clientY = accessor(MouseEvent.prototype, 'clientY', 'get');
  var pixelRatio = accessor(window, 'devicePixelRatio', 'get');
  var win = window;
  var fromPage = false; // the drag started in this document
  var depth = 0;        // elements entered and not yet left by our drag
  var last = '';        // the position last posted
  function hasFiles(transfer) {
    var types = apply(typesOf, transfer, []);
    for (var i = 0; i < types.length; i++) if (types[i] === 'Files') return true;
    return false;
  }
  function ours(event) {
    if (fromPage) return false;
    var transfer = apply(dataTransferOf, event, []);
    return !!transfer && hasFiles(transfer);
  }
  function take(event) {
    apply(preventDefault, event, []);
    apply(stopImmediatePropagation, event, []);
  }
  function send(kind, event, files) {
    if (!top) return;
    var message = { drop: kind };
    if (event) {
      var ratio = apply(pixelRatio, win, []) || 1;
      message.x = round(apply(clientX, event, []) * ratio);
      message.y = round(apply(clientY, event, []) * ratio);
      var at = message.x + ',' + message.y;
      if (kind === 'over' && at === last) return;
      last = at;
    } else {
      last = '';
    }
    var text = stringify(message);
    try {
      if (files && postWithObjects) postWithObjects(text, files);
      else post(text);
    } catch (e) {
      // A channel that refuses the message: the drag goes on unreported.
    }
  }
  function on(type, listener) { apply(listen, win, [type, listener, true]); }
  on('dragstart', function () { fromPage = true; });
  on('dragend', function () { fromPage = false; });
  on('dragenter', function (event) {
    if (!ours(event)) return;
    take(event);
    if (depth++ === 0) send('enter', event);
  });
  on('dragover', function (event) {
    if (!ours(event)) return;
    take(event);
    apply(setDropEffect, apply(dataTransferOf, event, []), ['copy']);
    if (depth === 0) {
      depth = 1;
      send('enter', event);
    } else {
      send('over', event);
    }
  });
  on('dragleave', function (event) {
    if (!ours(event)) return;
    take(event);
    if (depth > 0 && --depth === 0) send('leave');
  });
  on('drop', function (event) {
    if (!ours(event)) return;
    take(event);
    depth = 0;
    send('drop', event, apply(filesOf, apply(dataTransferOf, event, []), []));
  });
})();
)JS";
}

std::optional<FileDrop> decode_drop_message(std::string_view text) {
    if (text.size() > max_drop_message) {
        return std::nullopt;
    }
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return std::nullopt;
    }
    auto kind = doc.find("drop");
    if (kind == doc.end() || !kind->is_string()) {
        return std::nullopt;
    }
    const auto& name = kind->get_ref<const std::string&>();
    for (const auto& known : kind_names) {
        if (known.name != name) {
            continue;
        }
        FileDrop drop;
        drop.kind = known.kind;
        if (drop.kind == FileDrop::Kind::leave) {
            return drop;
        }
        auto x = coordinate(doc, "x");
        auto y = coordinate(doc, "y");
        if (!x || !y) {
            return std::nullopt;
        }
        drop.x = *x;
        drop.y = *y;
        return drop;
    }
    return std::nullopt;
}

} // namespace wf::shell

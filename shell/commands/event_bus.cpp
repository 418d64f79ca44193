#include "shell/commands/event_bus.hpp"

#include <algorithm>
#include <array>

#include "shell/bridge/bridge.hpp"
#include "shell/commands/json_literal.hpp"

namespace wf::shell::cmd {
namespace {

using json = nlohmann::json;

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
}

constexpr std::array<std::pair<std::string_view, EventTarget::Kind>, 6> target_kinds{{
    {"Any", EventTarget::Kind::any},
    {"AnyLabel", EventTarget::Kind::any_label},
    {"App", EventTarget::Kind::app},
    {"Window", EventTarget::Kind::window},
    {"Webview", EventTarget::Kind::webview},
    {"WebviewWindow", EventTarget::Kind::webview_window},
}};

bool valid_label(const std::string& label) {
    return !label.empty() && label.size() <= 256;
}

// JSON with everything outside ASCII escaped: the delivery is plain bytes
// on every channel it takes, whatever the payload holds.
std::string literal(const json& value) {
    return json_literal(value);
}

} // namespace

bool valid_event_name(std::string_view name) {
    return !name.empty() && name.size() <= max_event_name_bytes &&
           std::all_of(name.begin(), name.end(), name_char);
}

Status check_event_name(std::string_view name) {
    if (valid_event_name(name)) {
        return ok();
    }
    return Error{"invalid event name: it must be 1 to " + std::to_string(max_event_name_bytes) +
                 " characters, each a letter, a digit, '-', '/', ':' or '_'"};
}

bool valid_handler(std::string_view handler) {
    return !handler.empty() && handler.size() <= max_handler_bytes &&
           std::all_of(handler.begin(), handler.end(), name_char);
}

Result<EventTarget> parse_event_target(const json& value) {
    if (value.is_string()) {
        const auto& label = value.get_ref<const std::string&>();
        if (!valid_label(label)) {
            return Error{"the event target label must be 1 to 256 bytes"};
        }
        return EventTarget{EventTarget::Kind::any_label, label};
    }
    if (!value.is_object()) {
        return Error{"the event target must be a label or an object with \"kind\""};
    }
    auto kind = value.find("kind");
    if (kind == value.end() || !kind->is_string()) {
        return Error{"the event target needs a string \"kind\""};
    }
    const auto* found = std::find_if(target_kinds.begin(), target_kinds.end(), [&](const auto& k) {
        return k.first == kind->get_ref<const std::string&>();
    });
    if (found == target_kinds.end()) {
        return Error{"unknown event target kind; expected Any, AnyLabel, App, Window, Webview or "
                     "WebviewWindow"};
    }
    EventTarget target{found->second, {}};
    if (target.kind == EventTarget::Kind::any || target.kind == EventTarget::Kind::app) {
        return target;
    }
    auto label = value.find("label");
    if (label == value.end() || !label->is_string() ||
        !valid_label(label->get_ref<const std::string&>())) {
        return Error{"this event target needs a \"label\" of 1 to 256 bytes"};
    }
    target.label = label->get<std::string>();
    return target;
}

Result<std::uint64_t> EventBus::listen(std::string event, std::string window, std::string webview,
                                       std::shared_ptr<EventRoute> route, std::string handler) {
    if (auto status = check_event_name(event); !status) {
        return status.error();
    }
    if (!valid_handler(handler)) {
        return Error{"invalid event handler id"};
    }
    if (!route) {
        return Error{"events cannot reach this page"};
    }
    auto held = held_.find(webview);
    if (held != held_.end() && held->second >= max_listeners_per_webview) {
        return Error{"too many event listeners in this page (at most " +
                     std::to_string(max_listeners_per_webview) + ")"};
    }
    if (listeners_.size() >= max_listeners) {
        return Error{"too many event listeners in all pages together (at most " +
                     std::to_string(max_listeners) + ")"};
    }
    const std::uint64_t id = next_id_++;
    ++held_[webview];
    listeners_.emplace(id, Listener{std::move(event), std::move(window), std::move(webview),
                                    std::move(route), std::move(handler)});
    return id;
}

Status EventBus::unlisten(std::string_view event, std::uint64_t id, std::string_view webview) {
    auto it = listeners_.find(id);
    if (it == listeners_.end() || it->second.event != event || it->second.webview != webview) {
        return Error{"no listener " + std::to_string(id) + " for event " + std::string(event) +
                     " in this page"};
    }
    if (auto held = held_.find(webview); held != held_.end() && --held->second == 0) {
        held_.erase(held);
    }
    listeners_.erase(it);
    return ok();
}

Status EmitPlan::carry(const json& payload) {
    // The payload is one field of the delivery; the margin is kept from
    // when it sat three levels down in a list of calls, so that what pages
    // may send stays as it was.
    if (!json_depth_within(payload, max_json_depth - 3)) {
        return Error{"the event payload nests deeper than " + std::to_string(max_json_depth - 3) +
                     " levels"};
    }
    if (pages_.empty()) {
        return ok(); // nobody listens: nothing to serialise
    }
    payload_ = literal(payload);
    if (payload_.size() > max_event_payload_script) {
        payload_.clear();
        payload_.shrink_to_fit();
        return Error{"the event payload is too large to deliver: more than " +
                     std::to_string(max_event_payload_script) + " bytes as script text"};
    }
    return ok();
}

std::string EmitPlan::delivery(const Page& page) const {
    std::string out;
    out.reserve(page.head.size() + payload_.size() + 1);
    out += page.head;
    out += payload_;
    out += '}';
    return out;
}

EmitPlan EventBus::plan(std::string_view event, const EventTarget& target) const {
    auto reaches = [&](const Listener& l) {
        switch (target.kind) {
        case EventTarget::Kind::any:
            return true;
        case EventTarget::Kind::app:
            return false; // no listener lives outside a page here
        case EventTarget::Kind::window:
            return l.window == target.label;
        case EventTarget::Kind::webview:
            return l.webview == target.label;
        case EventTarget::Kind::any_label:
        case EventTarget::Kind::webview_window:
            return l.window == target.label || l.webview == target.label;
        }
        return false;
    };

    // Per listening document, its listeners as [handler, id] pairs in the
    // order of listening. Handlers and ids need no escaping (their alphabet
    // is checked on listening).
    struct Group {
        const Listener* first;
        std::string listeners;
    };
    std::vector<Group> groups;
    for (const auto& entry : listeners_) {
        // Named, not a structured binding: clang 14 cannot capture those.
        const Listener& listener = entry.second;
        if (listener.event != event || !reaches(listener)) {
            continue;
        }
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.first->webview == listener.webview &&
                   g.first->route->document() == listener.route->document();
        });
        if (group == groups.end()) {
            groups.push_back(Group{&listener, {}});
            group = std::prev(groups.end());
        }
        group->listeners += group->listeners.empty() ? "[" : ",";
        group->listeners += "[\"" + listener.handler + "\"," + std::to_string(entry.first) + "]";
    }

    EmitPlan plan;
    const std::string name = literal(std::string(event));
    for (auto& group : groups) {
        std::string head =
            "{\"event\":" + name + ",\"listeners\":" + group.listeners + "],\"payload\":";
        plan.pages_.push_back(
            EmitPlan::Page{group.first->webview, group.first->route, std::move(head)});
    }
    return plan;
}

void EventBus::forget_webview(std::string_view webview) {
    std::erase_if(listeners_, [&](const auto& entry) { return entry.second.webview == webview; });
    if (auto held = held_.find(webview); held != held_.end()) {
        held_.erase(held);
    }
}

} // namespace wf::shell::cmd

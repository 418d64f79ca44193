#include "shell/commands/event_bus.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "page_scripts_embedded.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/page_scripts.hpp"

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

// As a script literal: JSON with everything outside ASCII escaped, so that
// no line or paragraph separator can end up raw inside the script.
std::string literal(const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// The delivery script cut where the payload goes: the payload is written once
// per event and joins each page's head, filled for that page's listeners.
struct DeliveryScript {
    std::string_view head;
    std::string tail;
};

const DeliveryScript& delivery_script() {
    static const DeliveryScript parts = [] {
        constexpr std::string_view payload = "/*@PAYLOAD@*/";
        const std::string_view text = generated::page_scripts::event_delivery();
        const auto at = text.find(payload);
        if (at == std::string_view::npos) {
            throw std::logic_error("the event delivery script has no PAYLOAD placeholder");
        }
        return DeliveryScript{text.substr(0, at), fill_script(text.substr(at + payload.size()))};
    }();
    return parts;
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
                                       std::string origin, std::string handler) {
    if (auto status = check_event_name(event); !status) {
        return status.error();
    }
    if (!valid_handler(handler)) {
        return Error{"invalid event handler id"};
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
                                    std::move(origin), std::move(handler)});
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
    // The payload is one argument of a call inside the delivery script;
    // the margin is kept from when it sat three levels down in a list of
    // calls, so that what pages may send stays as it was.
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

std::string EmitPlan::script(const Page& page) const {
    const std::string& tail = delivery_script().tail;
    std::string out;
    out.reserve(page.head.size() + payload_.size() + tail.size());
    out += page.head;
    out += payload_;
    out += tail;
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

    // Per web view, per page origin, the listeners as [handler, id] pairs in
    // the order of listening. Handlers and ids need no escaping (their
    // alphabet is checked on listening); origins go through the literal.
    struct Origin {
        const std::string* origin;
        std::string listeners;
    };
    struct Group {
        const std::string* webview;
        std::vector<Origin> origins;
    };
    std::vector<Group> groups;
    for (const auto& entry : listeners_) {
        // Named, not a structured binding: clang 14 cannot capture those.
        const Listener& listener = entry.second;
        if (listener.event != event || !reaches(listener)) {
            continue;
        }
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return *g.webview == listener.webview; });
        if (group == groups.end()) {
            groups.push_back(Group{&listener.webview, {}});
            group = std::prev(groups.end());
        }
        auto origin = std::find_if(group->origins.begin(), group->origins.end(),
                                   [&](const Origin& o) { return *o.origin == listener.origin; });
        if (origin == group->origins.end()) {
            group->origins.push_back(Origin{&listener.origin, {}});
            origin = std::prev(group->origins.end());
        }
        origin->listeners += origin->listeners.empty() ? "[" : ",";
        origin->listeners += "[\"" + listener.handler + "\"," + std::to_string(entry.first) + "]";
    }

    EmitPlan plan;
    for (auto& group : groups) {
        // The origin check where the script runs keeps a page that replaced
        // the listening one (a navigation that the host has not seen commit
        // yet) from receiving what was meant for its predecessor: each
        // origin's listeners are handed over only to a page of that origin.
        std::string listeners;
        for (auto& origin : group.origins) {
            listeners +=
                "origin === " + literal(*origin.origin) + " ? " + origin.listeners + "] :\n    ";
        }
        listeners += "null";
        std::string head =
            fill_script(delivery_script().head, {{"LISTENERS", std::move(listeners)},
                                                 {"EVENT", literal(std::string(event))}});
        plan.pages_.push_back(EmitPlan::Page{*group.webview, std::move(head)});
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

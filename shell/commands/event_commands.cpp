// Area "event": pages of the application telling each other things. Each
// listening document gets the event along its own route (event_route.hpp),
// and its bridge page script hands it to its listeners.
#include "shell/commands/dispatch.hpp"
#include "shell/commands/handlers.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell::cmd {

Status emit_event(AppCore& core, CommandState& state, std::string_view event, const json& payload,
                  const EventTarget& target) {
    EmitPlan plan;
    {
        std::lock_guard lock(state.mutex);
        plan = state.events.plan(event, target);
    }
    if (auto status = plan.carry(payload); !status) {
        return status.error();
    }
    // One document's delivery at a time: the host holds the payload about
    // twice (its literal and the delivery being handed over), never once per
    // page. A document that has gone meanwhile gets nothing, and that is no
    // failure: its listeners go with it.
    (void)core;
    for (const auto& page : plan.pages()) {
        (void)page.route->deliver(plan.delivery(page));
    }
    return ok();
}

Result<ListenerRef> listener_ref(const Args& args) {
    auto event = args.string("event", max_event_name_bytes);
    if (!event) {
        return event.error();
    }
    auto id = args.integer("id", 1, max_id);
    if (!id) {
        return id.error();
    }
    return ListenerRef{std::move(*event), *id};
}

namespace {

Result<json> emit(Context& c, const EventTarget& target) {
    auto event = c.args.string("event", max_event_name_bytes);
    if (!event) {
        return event.error();
    }
    if (auto status = check_event_name(*event); !status) {
        return status.error();
    }
    if (event->starts_with(shell_event_prefix)) {
        return Error{"event names that start with " + std::string(shell_event_prefix) +
                     " are raised by the window shell only"};
    }
    // Both branches lvalues: a conditional with a temporary would copy the
    // payload, and copying recurses as deep as the payload goes.
    static const json no_payload;
    const json* payload = c.args.find("payload");
    if (auto status = emit_event(c.core, *c.state, *event,
                                 payload != nullptr ? *payload : no_payload, target);
        !status) {
        return status.error();
    }
    return json(nullptr);
}

} // namespace

void add_event_commands(HandlerTable& table) {
    table["event:listen"] = [](Context& c) -> Result<json> {
        auto event = c.args.string("event", max_event_name_bytes);
        if (!event) {
            return event.error();
        }
        auto handler = c.args.string("handler", max_handler_bytes);
        if (!handler) {
            return handler.error();
        }
        const Caller& caller = c.call.caller;
        std::lock_guard lock(c.state->mutex);
        auto id = c.state->events.listen(std::move(*event), caller.window, caller.webview,
                                         caller.events, std::move(*handler));
        if (!id) {
            return id.error();
        }
        return json(*id);
    };
    table["event:unlisten"] = [](Context& c) -> Result<json> {
        auto ref = listener_ref(c.args);
        if (!ref) {
            return ref.error();
        }
        std::lock_guard lock(c.state->mutex);
        if (auto status = c.state->events.unlisten(ref->event, ref->id, c.call.caller.webview);
            !status) {
            return status.error();
        }
        return json(nullptr);
    };
    table["event:emit"] = [](Context& c) { return emit(c, EventTarget{}); };
    table["event:emit_to"] = [](Context& c) -> Result<json> {
        const json* target = c.args.find("target");
        if (target == nullptr) {
            return Error{"missing argument \"target\""};
        }
        auto parsed = parse_event_target(*target);
        if (!parsed) {
            return parsed.error();
        }
        return emit(c, *parsed);
    };
}

} // namespace wf::shell::cmd

namespace wf::shell {

void deliver_file_drop(AppCore& core, std::string_view window_label, const FileDrop& drop) {
    using cmd::json;
    const json position = {{"x", drop.x}, {"y", drop.y}};
    std::string_view name;
    json payload;
    switch (drop.kind) {
    case FileDrop::Kind::enter:
        name = "wrenfold://drag-enter";
        payload = {{"paths", drop.paths}, {"position", position}};
        break;
    case FileDrop::Kind::over:
        name = "wrenfold://drag-over";
        payload = {{"position", position}};
        break;
    case FileDrop::Kind::drop:
        name = "wrenfold://drag-drop";
        payload = {{"paths", drop.paths}, {"position", position}};
        break;
    case FileDrop::Kind::leave:
        name = "wrenfold://drag-leave";
        break;
    }
    // A path the system hands over need not be UTF-8; the event must still
    // serialise, so such a path is left out rather than mangled.
    if (payload.contains("paths")) {
        json kept = json::array();
        for (const auto& path : payload["paths"]) {
            if (cmd::valid_utf8(path.get_ref<const std::string&>())) {
                kept.push_back(path);
            }
        }
        payload["paths"] = std::move(kept);
    }
    auto state = cmd::command_state(core);
    (void)cmd::emit_event(
        core, *state, name, payload,
        cmd::EventTarget{cmd::EventTarget::Kind::window, std::string(window_label)});
}

} // namespace wf::shell

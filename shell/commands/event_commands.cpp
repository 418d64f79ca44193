// Area "event": pages of the application telling each other things. Delivery
// runs a small script in each listening page, which hands the event to the
// listener registry of the bridge page script.
#include "shell/commands/handlers.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell::cmd {
namespace {

Result<json> emit(Context& c, const EventTarget& target) {
    auto event = c.args.string("event", max_event_name_bytes);
    if (!event) {
        return event.error();
    }
    if (auto status = check_event_name(*event); !status) {
        return status.error();
    }
    const json* payload = c.args.find("payload");
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(c.state->mutex);
        deliveries =
            c.state->events.deliveries(*event, payload != nullptr ? *payload : json(), target);
    }
    std::string failure;
    for (const auto& delivery : deliveries) {
        if (auto status = c.core.backend->evaluate_script(delivery.webview, delivery.script);
            !status && failure.empty()) {
            failure = delivery.webview + ": " + status.error().message;
        }
    }
    if (!failure.empty()) {
        return Error{"the event did not reach every listening page (" + failure + ")"};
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
                                         caller.page_url, std::move(*handler));
        if (!id) {
            return id.error();
        }
        return json(*id);
    };
    table["event:unlisten"] = [](Context& c) -> Result<json> {
        auto event = c.args.string("event", max_event_name_bytes);
        if (!event) {
            return event.error();
        }
        auto id = c.args.integer("id", 1, max_id);
        if (!id) {
            return id.error();
        }
        std::lock_guard lock(c.state->mutex);
        if (auto status = c.state->events.unlisten(*event, *id, c.call.caller.webview); !status) {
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

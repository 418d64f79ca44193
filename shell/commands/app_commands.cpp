// Area "app": who the application is, and listeners for application events.
#include "shell/commands/handlers.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell::cmd {

void add_app_commands(HandlerTable& table) {
    table["app:name"] = [](Context& c) -> Result<json> {
        return json(c.core.definition.package.name);
    };
    table["app:version"] = [](Context& c) -> Result<json> {
        return json(c.core.definition.package.version.to_string());
    };
    table["app:identifier"] = [](Context& c) -> Result<json> {
        return json(c.core.definition.identity.identifier);
    };
    table["app:shell_version"] = [](Context&) -> Result<json> { return json(WF_SHELL_VERSION); };
    // Whether the platform can hold more than one window, not whether this
    // application opens more.
    table["app:supports_multiple_windows"] = [](Context&) -> Result<json> { return json(true); };
    table["app:bundle_type"] = [](Context& c) -> Result<json> {
        auto type = c.core.backend->bundle_type();
        if (!type) {
            return type.error();
        }
        return *type ? json(**type) : json(nullptr);
    };

    table["app:register_listener"] = [](Context& c) -> Result<json> {
        auto event = c.args.string("event", max_event_name_bytes);
        if (!event) {
            return event.error();
        }
        std::lock_guard lock(c.state->mutex);
        auto id = c.state->app_listeners.add(std::move(*event), c.call.caller.webview);
        if (!id) {
            return id.error();
        }
        return json(*id);
    };
    table["app:remove_listener"] = [](Context& c) -> Result<json> {
        auto ref = listener_ref(c.args);
        if (!ref) {
            return ref.error();
        }
        std::lock_guard lock(c.state->mutex);
        if (auto status = c.state->app_listeners.remove(ref->event, ref->id, c.call.caller.webview);
            !status) {
            return status.error();
        }
        return json(nullptr);
    };
}

} // namespace wf::shell::cmd

#include "shell/commands/dispatch.hpp"

#include <exception>

#include "shell/backend/unsupported.hpp"
#include "shell/commands/handlers.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell {
namespace {

Result<nlohmann::json> run_here(AppCore& core, const Invocation& call) {
    const auto& table = cmd::registry();
    auto it = table.find(call.key);
    if (it == table.end() || !it->second.handler ||
        (it->second.needs && !core.backend->has(*it->second.needs))) {
        return command_not_supported(call.key);
    }
    try {
        cmd::Context context{core, call, cmd::Args(call.args), cmd::command_state(core)};
        auto result = it->second.handler(context);
        // The answer still has to become JSON text; a string from the system
        // (a folder name, a monitor's name) may not be valid UTF-8.
        if (result && !cmd::all_strings_utf8(*result)) {
            return Error{"command " + call.key + " produced text that is not valid UTF-8"};
        }
        return result;
    } catch (const std::exception& e) {
        // Handlers check what pages send; this is the last line against
        // running out of memory or an engine surprise, which must not end
        // the process from inside the event loop.
        return Error{"command " + call.key + " failed: " + e.what()};
    }
}

} // namespace

const cmd::HandlerTable& cmd::registry() {
    static const HandlerTable table = [] {
        HandlerTable t;
        add_app_commands(t);
        add_event_commands(t);
        add_image_commands(t);
        add_menu_commands(t);
        add_path_commands(t);
        add_resource_commands(t);
        add_tray_commands(t);
        add_webview_commands(t);
        add_window_commands(t);
        return t;
    }();
    return table;
}

void run_shell_command(AppCore& core, Invocation call, Responder respond) {
    if (core.backend->on_main_thread()) {
        respond(run_here(core, call));
        return;
    }
    auto self = core.shared_from_this();
    Responder on_failure = respond;
    bool queued = core.backend->post([self, call = std::move(call), respond = std::move(respond)] {
        respond(run_here(*self, call));
    });
    if (!queued) {
        on_failure(Error{"the application is shutting down"});
    }
}

void forget_page_state(AppCore& core, std::string_view webview_label) {
    auto state = cmd::command_state(core);
    std::lock_guard lock(state->mutex);
    state->events.forget_webview(webview_label);
    state->resources.forget_webview(webview_label);
    state->app_listeners.forget_webview(webview_label);
}

} // namespace wf::shell

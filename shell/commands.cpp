#include "shell/commands.hpp"

#include <functional>
#include <map>

#include "shell/app_core.hpp"

namespace wf::shell {
namespace {

using json = nlohmann::json;
using Handler = std::function<Result<json>(AppCore&, const Invocation&)>;

Result<json> window_state_field(AppCore& core, const Invocation& call,
                                const std::function<json(const WindowState&)>& field) {
    std::string label = call.args.value("label", call.caller.window);
    auto state = core.backend->window_state(label);
    if (!state) {
        return Error{"window not found: " + label};
    }
    return field(*state);
}

Handler state(std::function<json(const WindowState&)> field) {
    return [field = std::move(field)](AppCore& core, const Invocation& call) {
        return window_state_field(core, call, field);
    };
}

json size(int w, int h) {
    return {{"width", w}, {"height", h}};
}
json position(int x, int y) {
    return {{"x", x}, {"y", y}};
}

const std::map<std::string, Handler, std::less<>>& handlers() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"app:name",
         [](AppCore& c, const Invocation&) -> Result<json> {
             return json(c.definition.package.name);
         }},
        {"app:version",
         [](AppCore& c, const Invocation&) -> Result<json> {
             return json(c.definition.package.version.to_string());
         }},
        {"app:identifier",
         [](AppCore& c, const Invocation&) -> Result<json> {
             return json(c.definition.identity.identifier);
         }},
        {"app:shell_version",
         [](AppCore&, const Invocation&) -> Result<json> { return json(WF_SHELL_VERSION); }},
        {"app:supports_multiple_windows",
         [](AppCore&, const Invocation&) -> Result<json> { return json(true); }},
        {"window:title", state([](const WindowState& s) { return json(s.title); })},
        {"window:inner_size",
         state([](const WindowState& s) { return size(s.inner_width, s.inner_height); })},
        {"window:outer_size",
         state([](const WindowState& s) { return size(s.outer_width, s.outer_height); })},
        {"window:inner_position",
         state([](const WindowState& s) { return position(s.inner_x, s.inner_y); })},
        {"window:outer_position",
         state([](const WindowState& s) { return position(s.outer_x, s.outer_y); })},
        {"window:scale_factor", state([](const WindowState& s) { return json(s.scale_factor); })},
        {"window:is_maximized", state([](const WindowState& s) { return json(s.maximized); })},
        {"window:is_minimized", state([](const WindowState& s) { return json(s.minimized); })},
        {"window:is_fullscreen", state([](const WindowState& s) { return json(s.fullscreen); })},
        {"window:is_focused", state([](const WindowState& s) { return json(s.focused); })},
        {"window:is_visible", state([](const WindowState& s) { return json(s.visible); })},
        {"window:is_decorated", state([](const WindowState& s) { return json(s.decorated); })},
        {"window:is_resizable", state([](const WindowState& s) { return json(s.resizable); })},
        {"window:is_always_on_top",
         state([](const WindowState& s) { return json(s.always_on_top); })},
    };
    return table;
}

} // namespace

void run_shell_command(AppCore& core, Invocation call, Responder respond) {
    const auto& table = handlers();
    auto it = table.find(call.key);
    if (it == table.end()) {
        respond(Error{"command " + call.key + " is not supported on this platform"});
        return;
    }
    respond(it->second(core, call));
}

} // namespace wf::shell

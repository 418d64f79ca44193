#include "src/definition/permissions.hpp"

#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "facilities/process/facility.hpp"
#include "shell/acl/resolve.hpp"
#include "shell/commands/handlers.hpp"

namespace wf::launcher {

namespace acl = wf::shell::acl;
using nlohmann::json;

namespace {

// What local pages of the main window may run: one line a command. Every
// command the shell's registry or the process facility declares is either
// here or in `refused` below, on purpose (the permissions test holds every
// declared command to exactly one of the two). Nothing here creates a window
// or a web view, and the window area only reads state (bar the maximise
// toggle that the title bar's double click needs).
constexpr std::string_view granted[] = {
    "app:bundle_type",
    "app:identifier",
    "app:name",
    "app:register_listener",
    "app:remove_listener",
    "app:supports_multiple_windows",
    "app:shell_version",
    "app:version",
    "event:emit",
    "event:emit_to",
    "event:listen",
    "event:unlisten",
    "image:from_bytes",
    "image:from_path",
    "image:new",
    "image:rgba",
    "image:size",
    "menu:append",
    "menu:create_default",
    "menu:get",
    "menu:insert",
    "menu:is_checked",
    "menu:is_enabled",
    "menu:items",
    "menu:new",
    "menu:popup",
    "menu:prepend",
    "menu:remove",
    "menu:remove_at",
    "menu:set_accelerator",
    "menu:set_as_app_menu",
    "menu:set_as_help_menu_for_nsapp",
    "menu:set_as_window_menu",
    "menu:set_as_windows_menu_for_nsapp",
    "menu:set_checked",
    "menu:set_enabled",
    "menu:set_icon",
    "menu:set_text",
    "menu:text",
    "path:basename",
    "path:dirname",
    "path:extname",
    "path:is_absolute",
    "path:join",
    "path:normalize",
    "path:resolve",
    "path:resolve_directory",
    "process:execute",
    "process:open",
    "process:spawn",
    "resources:close",
    "tray:get_by_id",
    "tray:new",
    "tray:remove_by_id",
    "tray:set_icon",
    "tray:set_icon_as_template",
    "tray:set_icon_with_as_template",
    "tray:set_menu",
    "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir_path",
    "tray:set_title",
    "tray:set_tooltip",
    "tray:set_visible",
    "webview:get_all_webviews",
    "webview:internal_toggle_devtools",
    "webview:webview_position",
    "webview:webview_size",
    "window:activity_name",
    "window:available_monitors",
    "window:current_monitor",
    "window:cursor_position",
    "window:get_all_windows",
    "window:inner_position",
    "window:inner_size",
    "window:internal_toggle_maximize",
    "window:is_always_on_top",
    "window:is_closable",
    "window:is_decorated",
    "window:is_enabled",
    "window:is_focused",
    "window:is_fullscreen",
    "window:is_maximizable",
    "window:is_maximized",
    "window:is_minimizable",
    "window:is_minimized",
    "window:is_resizable",
    "window:is_visible",
    "window:monitor_from_point",
    "window:outer_position",
    "window:outer_size",
    "window:primary_monitor",
    "window:scale_factor",
    "window:scene_identifier",
    "window:theme",
    "window:title",
};

// Declared, and refused to every page: ending a child a page started and
// writing to a child's standard input.
constexpr std::string_view refused[] = {"process:kill", "process:write"};

std::string_view command_of(std::string_view key) {
    return key.substr(acl::area_of(key).size() + 1);
}

// The commands each area declares, by area: the shell's registry, and the
// process facility's own.
std::map<std::string, std::vector<std::string>, std::less<>> declared_by_area() {
    std::map<std::string, std::vector<std::string>, std::less<>> out;
    for (const auto& [key, command] : shell::cmd::registry()) {
        out[std::string(acl::area_of(key))].emplace_back(command_of(key));
    }
    auto facility = process::init();
    for (auto& command : facility->commands()) {
        out[std::string(facility->name())].push_back(std::move(command));
    }
    return out;
}

std::vector<std::string> granted_in(std::string_view area) {
    std::vector<std::string> out;
    for (const auto key : granted) {
        if (acl::area_of(key) == area) {
            out.emplace_back(command_of(key));
        }
    }
    return out;
}

std::string dashed(std::string_view command) {
    std::string out(command);
    for (char& c : out) {
        if (c == '_') {
            c = '-';
        }
    }
    return out;
}

// One allow- and one deny- permission per command, so a capability can name
// single commands as well as the whole set.
json area_manifest(std::string_view area, const std::vector<std::string>& commands,
                   const std::vector<std::string>& default_set) {
    json permissions = json::object();
    for (const auto& command : commands) {
        const std::string key = std::string(area) + ":" + command;
        permissions["allow-" + dashed(command)] = {
            {"description", "Lets pages run " + key + "."},
            {"commands", {{"allow", json::array({command})}, {"deny", json::array()}}},
        };
        permissions["deny-" + dashed(command)] = {
            {"description", "Refuses " + key + " to pages, whatever else allows it."},
            {"commands", {{"allow", json::array()}, {"deny", json::array({command})}}},
        };
    }
    json members = json::array();
    for (const auto& command : default_set) {
        members.push_back("allow-" + dashed(command));
    }
    return {
        {"permissions", std::move(permissions)},
        {"sets",
         {{"default",
           {{"description", "What pages of the " + std::string(area) + " area may run."},
            {"permissions", std::move(members)}}}}},
    };
}

// The one capability: local pages of the main window, with the shell's
// default set and the facility's granted commands one by one. Only
// "execute" carries limits, and they admit exactly the server sidecar.
acl::Capability main_window_capability() {
    acl::Scope server_only;
    server_only.allowed.push_back(
        json::object({{"name", "server"}, {"sidecar", true}, {"args", true}}));
    std::vector<acl::CapabilityPermission> permissions{{"core:default", std::nullopt}};
    for (const auto key : granted) {
        if (acl::area_of(key) != "process") {
            continue;
        }
        const std::string_view command = command_of(key);
        permissions.push_back({"process:allow-" + dashed(command),
                               command == "execute" ? std::optional(server_only) : std::nullopt});
    }
    return acl::Capability{acl::Context::local(), {"main"}, {}, std::move(permissions)};
}

} // namespace

std::map<std::string, json> build_permission_manifests() {
    std::map<std::string, json> manifests;
    json core_members = json::array();
    for (const auto& [area, commands] : declared_by_area()) {
        if (area == "process") {
            // The facility's own default is opening links; what pages get of
            // it the capability names command by command.
            manifests.emplace(area, area_manifest(area, commands, {"open"}));
            continue;
        }
        manifests.emplace(area, area_manifest(area, commands, granted_in(area)));
        core_members.push_back(area + ":default");
    }
    manifests.emplace("core", json{{"sets",
                                    {{"default",
                                      {{"description", "Every window-shell command pages may run."},
                                       {"permissions", std::move(core_members)}}}}}});
    return manifests;
}

std::vector<std::string> granted_keys() {
    return {std::begin(granted), std::end(granted)};
}

std::vector<std::string> refused_keys() {
    return {std::begin(refused), std::end(refused)};
}

Result<wf::shell::acl::Resolved> build_permissions() {
    const auto manifests = build_permission_manifests();
    const acl::Manifests lookup(manifests.begin(), manifests.end());
    const acl::Capability capabilities[] = {main_window_capability()};
    return acl::resolve(lookup, capabilities);
}

} // namespace wf::launcher

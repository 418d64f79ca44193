#include "src/definition/permissions.hpp"

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "shell/acl/resolve.hpp"
#include "shell/commands/handlers.hpp"

namespace wf::launcher {

namespace acl = wf::shell::acl;
using nlohmann::json;

namespace {

// Every command a page may reach in each area of the window shell. Nothing
// here creates a window or a web view, and the window area only reads state
// (bar the maximise toggle that the title bar's double click needs).
constexpr std::string_view app_commands[] = {
    "bundle_type",       "identifier",      "name",
    "register_listener", "remove_listener", "supports_multiple_windows",
    "shell_version",     "version",
};
constexpr std::string_view event_commands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view image_commands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view path_commands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view resources_commands[] = {"close"};
constexpr std::string_view webview_commands[] = {"get_all_webviews", "internal_toggle_devtools",
                                                 "webview_position", "webview_size"};
constexpr std::string_view window_commands[] = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title",
};
// All of the process facility's commands; which of them pages get is up to
// the capability below.
constexpr std::string_view process_commands[] = {"execute", "kill", "open", "spawn", "write"};

// Menus and the tray: the shell's command registry alone lists their
// commands, and pages may run all of them where the backend has menus.
std::vector<std::string_view> declared_commands(std::string_view area) {
    std::vector<std::string_view> out;
    for (const auto& [key, command] : shell::cmd::registry()) {
        if (acl::area_of(key) == area) {
            out.push_back(std::string_view(key).substr(area.size() + 1));
        }
    }
    return out;
}

struct Area {
    std::string_view name;
    std::span<const std::string_view> commands;
};

const std::array<Area, 9>& shell_areas() {
    static const std::vector<std::string_view> menu_commands = declared_commands("menu");
    static const std::vector<std::string_view> tray_commands = declared_commands("tray");
    static const std::array<Area, 9> areas = {{
        {"app", app_commands},
        {"event", event_commands},
        {"image", image_commands},
        {"menu", menu_commands},
        {"path", path_commands},
        {"resources", resources_commands},
        {"tray", tray_commands},
        {"webview", webview_commands},
        {"window", window_commands},
    }};
    return areas;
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
json area_manifest(std::string_view area, std::span<const std::string_view> commands,
                   const std::vector<std::string_view>& default_set) {
    json permissions = json::object();
    for (const auto command : commands) {
        const std::string key = std::string(area) + ":" + std::string(command);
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
    for (const auto command : default_set) {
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

std::vector<std::string_view> all_of(std::span<const std::string_view> commands) {
    return {commands.begin(), commands.end()};
}

// The one capability: local pages of the main window. Only "execute" carries
// limits, and they admit exactly the server sidecar.
acl::Capability main_window_capability() {
    acl::Scope server_only;
    server_only.allowed.push_back(
        json::object({{"name", "server"}, {"sidecar", true}, {"args", true}}));
    return acl::Capability{
        acl::Context::local(),
        {"main"},
        {},
        {
            {"core:default", std::nullopt},
            {"process:allow-open", std::nullopt},
            {"process:allow-spawn", std::nullopt},
            {"process:allow-execute", std::move(server_only)},
        },
    };
}

} // namespace

std::map<std::string, json> build_permission_manifests() {
    std::map<std::string, json> manifests;
    json core_members = json::array();
    for (const Area& area : shell_areas()) {
        manifests.emplace(area.name,
                          area_manifest(area.name, area.commands, all_of(area.commands)));
        core_members.push_back(std::string(area.name) + ":default");
    }
    manifests.emplace("core", json{{"sets",
                                    {{"default",
                                      {{"description", "Every window-shell command pages may run."},
                                       {"permissions", std::move(core_members)}}}}}});
    // The facility's own default is opening links; ending children and
    // writing to them are defined but granted by nothing.
    manifests.emplace("process", area_manifest("process", process_commands, {"open"}));
    return manifests;
}

Result<wf::shell::acl::Resolved> build_permissions() {
    const auto manifests = build_permission_manifests();
    const acl::Manifests lookup(manifests.begin(), manifests.end());
    const acl::Capability capabilities[] = {main_window_capability()};
    return acl::resolve(lookup, capabilities);
}

} // namespace wf::launcher

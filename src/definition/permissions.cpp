#include "src/definition/permissions.hpp"

#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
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

// What local pages of the main window may run of the process facility, whose
// commands are plain names: the shell's own areas say it where each command
// is declared (cmd::Access). Nothing the shell grants creates a window or a
// web view, and the window area only reads state (bar the maximise toggle
// that the title bar's double click needs).
constexpr std::string_view granted[] = {
    "process:execute",
    "process:open",
    "process:spawn",
};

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
    for (const auto& key : granted_keys()) {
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

std::vector<std::string> keys_with(const shell::cmd::HandlerTable& registry,
                                   shell::cmd::Access access,
                                   std::span<const std::string_view> listed) {
    std::vector<std::string> out;
    for (const auto& [key, command] : registry) {
        if (command.access == access) {
            out.push_back(key);
        }
    }
    out.insert(out.end(), listed.begin(), listed.end());
    return out;
}

std::vector<std::string> granted_keys() {
    return keys_with(shell::cmd::registry(), shell::cmd::Access::local_pages, granted);
}

std::vector<std::string> refused_keys() {
    return keys_with(shell::cmd::registry(), shell::cmd::Access::refused, refused);
}

Status check_grants(const std::set<std::string, std::less<>>& declared,
                    std::span<const std::string_view> granted_list,
                    std::span<const std::string_view> refused_list) {
    const auto fail = [](std::string message) {
        return Error::plain(ErrorKind::other, std::move(message));
    };
    std::set<std::string_view> granted;
    std::set<std::string_view> refused;
    for (const auto& [list, seen] : {std::pair{granted_list, &granted}, {refused_list, &refused}}) {
        for (const auto key : list) {
            // A shell command listed in permissions.cpp as well as declared
            // with its access is granted twice too.
            if (!seen->insert(key).second) {
                return fail("command " + std::string(key) +
                            " is listed twice: a shell command says who may run it where it is "
                            "declared, a facility command once in src/definition/permissions.cpp");
            }
        }
    }
    // Name the command as it was written: the resolver could only name the
    // permission derived from it ("app:allow-ping"), which nobody wrote.
    for (const auto& key : declared) {
        const bool is_granted = granted.contains(key);
        if (is_granted == refused.contains(key)) {
            return fail("command " + key +
                        (is_granted ? " is both granted and refused"
                                    : " has a handler but is neither granted nor refused") +
                        " in src/definition/permissions.cpp: list it in exactly one");
        }
    }
    for (const auto& list : {granted_list, refused_list}) {
        for (const auto key : list) {
            if (!declared.contains(key)) {
                return fail("command " + std::string(key) + " is " +
                            (list.data() == granted_list.data() ? "granted" : "refused") +
                            " in src/definition/permissions.cpp but has no handler: declare "
                            "it in its area's add_*_commands");
            }
        }
    }
    return {};
}

Result<wf::shell::acl::Resolved> build_permissions() {
    std::set<std::string, std::less<>> declared;
    for (const auto& [area, commands] : declared_by_area()) {
        for (const auto& command : commands) {
            declared.insert(area + ":" + command);
        }
    }
    const auto granted_list = granted_keys();
    const auto refused_list = refused_keys();
    const std::vector<std::string_view> granted_views(granted_list.begin(), granted_list.end());
    const std::vector<std::string_view> refused_views(refused_list.begin(), refused_list.end());
    if (auto status = check_grants(declared, granted_views, refused_views); !status) {
        return status.error();
    }
    const auto manifests = build_permission_manifests();
    const acl::Manifests lookup(manifests.begin(), manifests.end());
    const acl::Capability capabilities[] = {main_window_capability()};
    return acl::resolve(lookup, capabilities);
}

} // namespace wf::launcher

// The launcher's resolved tables and the resolution they come from.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "facilities/process/facility.hpp"
#include "shell/acl/acl.hpp"
#include "shell/acl/resolve.hpp"
#include "shell/commands/handlers.hpp"
#include "src/definition/permissions.hpp"

namespace {

using namespace wf::shell::acl;

// What the table grants is exactly what the definition lists, each key with
// the main window's grant, "execute" alone with its limits.
TEST(LauncherPermissions, TheTableGrantsTheListedCommandsToTheMainWindow) {
    const Resolved r = wf::launcher::build_permissions().value();
    const auto granted = wf::launcher::granted_keys();
    std::set<std::string> keys;
    for (const auto& [key, grants] : r.permissions) {
        keys.insert(key);
        const Grant expected{Context::local(),
                             {"main"},
                             {},
                             key == "process:execute" ? std::optional<std::uint64_t>(1)
                                                      : std::nullopt};
        ASSERT_EQ(grants.size(), 1u) << key;
        EXPECT_EQ(grants[0], expected) << key;
        EXPECT_TRUE(is_shell_area(key)) << key;
    }
    EXPECT_EQ(keys, std::set<std::string>(granted.begin(), granted.end()));

    ASSERT_EQ(r.scopes.size(), 1u);
    const Scope& scope = r.scopes.at(1);
    ASSERT_EQ(scope.allowed.size(), 1u);
    EXPECT_EQ(scope.allowed[0], (Value{{"args", true}, {"name", "server"}, {"sidecar", true}}));
    EXPECT_TRUE(scope.denied.empty());
    EXPECT_TRUE(r.denied.empty());
    EXPECT_TRUE(r.global_scopes.empty());
    EXPECT_FALSE(r.has_app_acl);
}

// A command that the shell's registry or the process facility declares is
// granted or refused on purpose, never by being forgotten; and nothing is
// granted or refused that nobody declares (a rename on one side).
TEST(LauncherPermissions, EveryDeclaredCommandIsGrantedOrRefusedOnPurpose) {
    std::set<std::string> declared;
    for (const auto& [key, command] : wf::shell::cmd::registry()) {
        declared.insert(key);
    }
    auto facility = wf::process::init();
    for (const auto& command : facility->commands()) {
        declared.insert(std::string(facility->name()) + ":" + command);
    }
    const auto granted_list = wf::launcher::granted_keys();
    const auto refused_list = wf::launcher::refused_keys();
    const std::set<std::string> granted(granted_list.begin(), granted_list.end());
    const std::set<std::string> refused(refused_list.begin(), refused_list.end());
    EXPECT_EQ(granted.size(), granted_list.size()) << "a key is granted twice";
    for (const auto& key : declared) {
        EXPECT_NE(granted.contains(key), refused.contains(key))
            << key << " must be either granted or refused";
    }
    for (const auto& key : granted) {
        EXPECT_TRUE(declared.contains(key)) << key << " is granted but declared nowhere";
    }
    for (const auto& key : refused) {
        EXPECT_TRUE(declared.contains(key)) << key << " is refused but declared nowhere";
    }
    // The facility's commands that pages never get are refused by the table.
    const Resolved r = wf::launcher::build_permissions().value();
    for (const auto& key : refused) {
        EXPECT_FALSE(
            decide(r, Request{key, "main", "main", "wrenfold://localhost/", true}).allowed())
            << key;
    }
}

// The shell's default set is every permitted command of its areas and
// nothing of the process facility.
TEST(LauncherPermissions, DefaultSetCoversTheShellAreasOnly) {
    const auto manifests = wf::launcher::build_permission_manifests();
    const Manifests lookup(manifests.begin(), manifests.end());
    const Capability only_default[] = {
        Capability{Context::local(), {"main"}, {}, {{"core:default", std::nullopt}}}};
    const Resolved r = resolve(lookup, only_default).value();
    const Resolved full = wf::launcher::build_permissions().value();
    for (const auto& [key, grants] : full.permissions) {
        EXPECT_EQ(r.permissions.contains(key), area_of(key) != "process") << key;
    }
    for (const auto& [key, grants] : r.permissions) {
        EXPECT_TRUE(full.permissions.contains(key)) << key;
    }
}

const Manifests small_manifests = {
    {"window",
     {{"permissions",
       {{"allow-title", {{"commands", {{"allow", {"title"}}}}}},
        {"deny-title", {{"commands", {{"deny", {"title"}}}}}},
        {"broken", {{"commands", {{"allow", "title"}}}}},
        {"no-commands", {{"description", "x"}}}}},
      {"sets",
       {{"default", {{"permissions", {"allow-title"}}}},
        {"loop", {{"permissions", {"window:loop2"}}}},
        {"loop2", {{"permissions", {"loop"}}}},
        {"holey", {{"permissions", {"allow-title", "allow-ping"}}}}}}}},
};

wf::Result<Resolved> resolve_one(const std::string& identifier) {
    const Capability caps[] = {
        Capability{Context::local(), {"main"}, {}, {{identifier, std::nullopt}}}};
    return resolve(small_manifests, caps);
}

TEST(Resolve, CompiledInMistakesStopStartUp) {
    for (const char* id : {"nowhere:default", "window:nothing", "default",
                           "window:", "window:broken", "window:no-commands", "window:loop"}) {
        EXPECT_FALSE(resolve_one(id).ok()) << id;
    }
    EXPECT_TRUE(resolve_one("window:default").ok());
}

// A missing member is named with the set that names it, since nobody wrote
// the member's own derived name.
TEST(Resolve, AMissingMemberNamesItsSet) {
    const auto r = resolve_one("window:holey");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error().message,
        "permission window:allow-ping (a member of window:holey): not defined by its manifest");
    EXPECT_EQ(resolve_one("window:nothing").error().message,
              "permission window:nothing: not defined by its manifest");
}

TEST(Resolve, DenyPermissionRefusesDespiteAnAllow) {
    const Capability caps[] = {
        Capability{Context::local(),
                   {"main"},
                   {},
                   {{"window:default", std::nullopt}, {"window:deny-title", std::nullopt}}}};
    const Resolved r = resolve(small_manifests, caps).value();
    const Decision d =
        decide(r, Request{"window:title", "main", "main", "wrenfold://localhost/", true});
    ASSERT_FALSE(d.allowed());
    EXPECT_EQ(d.refusal->text, "Command window:title not allowed by ACL");
}

// Two permissions granting the same command with limits keep their own
// scopes; the same grant twice is listed once.
TEST(Resolve, ScopesAreNumberedPerPermission) {
    Scope a, b;
    a.allowed.push_back({{"name", "a"}});
    b.allowed.push_back({{"name", "b"}});
    const Capability caps[] = {Capability{Context::local(),
                                          {"main"},
                                          {},
                                          {{"window:allow-title", a},
                                           {"window:allow-title", b},
                                           {"window:default", std::nullopt},
                                           {"window:allow-title", std::nullopt}}}};
    const Resolved r = resolve(small_manifests, caps).value();
    const auto& grants = r.permissions.at("window:title");
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_EQ(grants[0].scope, 1u);
    EXPECT_EQ(grants[1].scope, 2u);
    EXPECT_EQ(grants[2].scope, std::nullopt);
    EXPECT_EQ(r.scopes.at(2).allowed[0], (Value{{"name", "b"}}));
}

// A newcomer's command with one half forgotten: the error names the key as it
// was written and says which half is missing.
TEST(LauncherPermissions, AHalfDeclaredCommandIsNamedByItsKey) {
    const std::set<std::string, std::less<>> declared{"app:name", "app:ping"};
    using List = std::vector<std::string_view>;
    struct Case {
        const char* name;
        std::set<std::string, std::less<>> declared;
        List granted, refused;
        std::string error; // empty: consistent
    };
    const Case cases[] = {
        {"consistent", declared, {"app:name", "app:ping"}, {}, ""},
        {"consistent, refused on purpose", declared, {"app:name"}, {"app:ping"}, ""},
        {"no grant",
         declared,
         {"app:name"},
         {},
         "command app:ping has a handler but is neither granted nor refused"},
        {"granted and refused",
         declared,
         {"app:name", "app:ping"},
         {"app:ping"},
         "command app:ping is both granted and refused"},
        {"granted, no handler",
         {"app:name"},
         {"app:name", "app:ping"},
         {},
         "command app:ping is granted in src/definition/permissions.cpp but has no handler"},
        {"refused, no handler",
         {"app:name"},
         {"app:name"},
         {"app:ping"},
         "command app:ping is refused in src/definition/permissions.cpp but has no handler"},
        {"granted twice",
         declared,
         {"app:name", "app:ping", "app:ping"},
         {},
         "command app:ping is listed twice"},
        {"refused twice",
         declared,
         {"app:name"},
         {"app:ping", "app:ping"},
         "command app:ping is listed twice"},
    };
    for (const auto& c : cases) {
        const auto status = wf::launcher::check_grants(c.declared, c.granted, c.refused);
        if (c.error.empty()) {
            EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().message;
        } else {
            ASSERT_FALSE(status.ok()) << c.name;
            EXPECT_NE(status.error().message.find(c.error), std::string::npos)
                << c.name << ": " << status.error().message;
        }
    }
}

// A command declared refused stays out of what pages get, and one declared
// without saying so is for the application's pages; the facility's listed
// keys follow the registry's.
TEST(LauncherPermissions, TheDeclarationSaysWhoMayRunACommand) {
    using wf::shell::cmd::Access;
    using wf::shell::cmd::Context;
    const auto answer = [](Context&) -> wf::Result<nlohmann::json> {
        return nlohmann::json(nullptr);
    };
    wf::shell::cmd::HandlerTable registry;
    registry["app:ping"] = answer;
    registry["app:wipe"] = {Access::refused, answer};
    registry["app:zoom"] = {Access::local_pages, answer};
    const std::string_view listed[] = {"process:open"};
    using Keys = std::vector<std::string>;
    EXPECT_EQ(wf::launcher::keys_with(registry, Access::local_pages, listed),
              (Keys{"app:ping", "app:zoom", "process:open"}));
    EXPECT_EQ(wf::launcher::keys_with(registry, Access::refused, {}), (Keys{"app:wipe"}));
}

} // namespace

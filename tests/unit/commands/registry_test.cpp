// The permission set and the command registry agree: every key the launcher
// grants to pages reaches a handler when a page sends it. A key granted but
// declared nowhere (a rename on one side) would otherwise answer "not
// supported" without anyone noticing.
#include <gtest/gtest.h>

#include <string>

#include "facilities/process/facility.hpp"
#include "fake_backend.hpp"
#include "fake_menus.hpp"
#include "shell/acl/acl.hpp"
#include "shell/commands/handlers.hpp"
#include "src/definition/permissions.hpp"

namespace {

using namespace wf::shell;
using json = nlohmann::json;

TEST(CommandRegistry, EveryGrantedKeyReachesAHandler) {
    // Once on a backend without menus, once on one with them: a command that
    // needs menus must answer "not supported" on the first and reach its
    // handler on the second.
    for (const bool with_menus : {false, true}) {
        SCOPED_TRACE(with_menus ? "with menus" : "without menus");
        test::FakeMenus menus; // outlives the application, as a backend's does
        test::FakeApp app;
        if (with_menus) {
            app.backend->menu_platform = &menus;
        }
        app.core->definition.acl = wf::launcher::build_permissions().value();
        app.core->plugins.push_back(wf::process::init());
        const auto& registry = cmd::registry();
        ASSERT_FALSE(app.core->definition.acl.permissions.empty());

        for (const auto& [key, grants] : app.core->definition.acl.permissions) {
            const bool facility = acl::area_of(key) == "process";
            const auto entry = registry.find(key);
            if (!facility) {
                ASSERT_NE(entry, registry.end()) << key << " is granted but not in the registry";
            }
            // As a local page of the main window sends it, with no arguments.
            std::optional<wf::Result<json>> answer;
            BridgeRequest request{"main", "main", "wrenfold://localhost", {}, key, "{}"};
            app.core->bridge_request(std::move(request),
                                     [&](wf::Result<json> r) { answer.emplace(std::move(r)); });
            ASSERT_TRUE(answer.has_value()) << key;
            const std::string text = test::error_of(*answer);
            EXPECT_NE(text, acl::not_allowed_text(key)) << key;
            EXPECT_NE(text, "unknown command " + key) << key;
            const std::string unsupported = "command " + key + " is not supported on this platform";
            if (!facility && entry->second.needs && !with_menus) {
                EXPECT_EQ(text, unsupported) << key;
            } else {
                EXPECT_NE(text, unsupported) << key;
            }
        }
    }
}

} // namespace

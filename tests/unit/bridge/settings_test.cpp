// The security and page settings: those the shell applies pass, and each one
// it cannot apply stops the start-up with a message that names it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shell/assets/asset_protocol.hpp"
#include "shell/core/settings.hpp"

namespace {

using namespace wf::shell;

// Changes one setting at a time in a default definition and checks whether start-up would accept
// it, then checks how page hashes enter the content policy. A refusal must name the setting at
// fault, since that message is what the reader of a failed start has to go by. The hash test
// covers both halves of that step: whether hashes may be added, and where they go.
TEST(Settings, EachOneTheShellCannotApplyIsNamed) {
    struct Case {
        const char* named; // null: accepted
        // Changes the fresh definition in place; the first row leaves it alone, which shows that
        // the defaults pass.
        std::function<void(AppDefinition&)> set;
    };
    const Case cases[] = {
        {nullptr, [](AppDefinition&) {}},
        {nullptr, [](AppDefinition& d) { d.security.csp = "default-src 'self'"; }},
        {nullptr, [](AppDefinition& d) { d.security.freeze_prototype = true; }},
        {nullptr,
         [](AppDefinition& d) {
             d.security.headers = {{{"X-Frame-Options", "DENY"}}};
         }},
        {nullptr, [](AppDefinition& d) { d.page.with_global_api = true; }},
        {nullptr, [](AppDefinition& d) { d.page.enable_gtk_app_id = true; }},
        {nullptr, [](AppDefinition& d) { d.security.asset_protocol_scope = {"/tmp/*"}; }},
        {nullptr, [](AppDefinition& d) { d.plugins["process"] = nlohmann::json::object(); }},
        {"security.dev_csp", [](AppDefinition& d) { d.security.dev_csp = "default-src *"; }},
        {"security.csp", [](AppDefinition& d) { d.security.csp = "a\r\nX-Injected: 1"; }},
        {"security.headers",
         [](AppDefinition& d) {
             // A line break in a value would end the header and start another one, so it is
             // refused just as in the policy text.
             d.security.headers = {{{"X-A", "b\nX-Injected: 1"}}};
         }},
        {"security.headers",
         [](AppDefinition& d) {
             // A space cannot be part of a header name.
             d.security.headers = {{{"Bad Name", "1"}}};
         }},
        {"security.asset_protocol",
         [](AppDefinition& d) { d.security.asset_protocol_enabled = true; }},
        {"security.pattern",
         [](AppDefinition& d) { d.security.pattern = SecuritySettings::BridgeMode::isolation; }},
        {"security.capabilities",
         [](AppDefinition& d) { d.security.capabilities = {"main-capability"}; }},
        {"page.tray_icon", [](AppDefinition& d) { d.page.tray_icon = nlohmann::json::object(); }},
        {"page.macos_private_api", [](AppDefinition& d) { d.page.macos_private_api = true; }},
        {"plugins.process",
         [](AppDefinition& d) {
             // The plugin is known, and its empty object passed above; it is the option inside
             // that cannot be applied.
             d.plugins["process"] = {{"open", true}};
         }},
        {"plugins.updater", [](AppDefinition& d) { d.plugins["updater"] = nullptr; }},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so that no setting carries over to the next.
        AppDefinition def;
        c.set(def);
        // The list names the known plugins. The updater is not on it and is refused even with a
        // null configuration.
        auto status = check_settings(def, {"process"});
        if (c.named == nullptr) {
            EXPECT_TRUE(status.ok()) << status.error().message;
        } else {
            ASSERT_FALSE(status.ok()) << c.named;
            // The prefix ties the match to the start of the name, so a message about another
            // setting that merely mentions this one does not pass.
            EXPECT_NE(status.error().message.find(std::string("setting ") + c.named),
                      std::string::npos)
                << status.error().message;
        }
    }
}

// Hashes are appended to an existing script-src. A policy without that directive comes back
// unchanged, because adding one would start to restrict scripts the policy had left alone.
TEST(Settings, ThePolicyTakesThePageHashesUnlessAdjustingIsOff) {
    const std::vector<std::string_view> hashes{"'sha256-AAA'", "'sha256-BBB'"};
    EXPECT_EQ(html_csp("default-src 'self'; script-src 'self'", hashes, true),
              "default-src 'self'; script-src 'self' 'sha256-AAA' 'sha256-BBB'");
    EXPECT_EQ(html_csp("default-src 'self'; script-src 'self'", hashes, false),
              "default-src 'self'; script-src 'self'");
    EXPECT_EQ(html_csp("img-src 'none'", hashes, true), "img-src 'none'");
    SecuritySettings security;
    EXPECT_TRUE(csp_may_add_hashes(security));
    // The setting is either a flag for the whole policy or a list of directives. The hashes go
    // into script-src only, so a list blocks them when it names script-src, and one with just
    // style-src does not.
    security.dangerous_disable_asset_csp_modification = true;
    EXPECT_FALSE(csp_may_add_hashes(security));
    security.dangerous_disable_asset_csp_modification = std::vector<std::string>{"style-src"};
    EXPECT_TRUE(csp_may_add_hashes(security));
    security.dangerous_disable_asset_csp_modification = std::vector<std::string>{"script-src"};
    EXPECT_FALSE(csp_may_add_hashes(security));
}

} // namespace

// The bridge's engine-dependent part in the core: which sender counts as the
// application's own page depends on the backend's app-local origin.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_backend.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/origin.hpp"
#include "src/definition/permissions.hpp"

namespace wf::shell::test {
namespace {

using json = nlohmann::json;

const std::string refused = "Command window:title not allowed by ACL";

struct OriginCase {
    std::string_view backend_origin;
    std::string sender;
    bool granted;
};

// A granted command, sent through the Host the way a backend does, from
// senders as the engine would name them.
TEST(BridgeOrigin, OnlyTheBackendsOwnAppLocalOriginIsLocal) {
    const std::vector<OriginCase> cases = {
        {custom_scheme_origin, "wrenfold://localhost/index.html", true},
        {custom_scheme_origin, "http://wrenfold.localhost/index.html", false},
        {http_origin, "http://wrenfold.localhost", true},
        {http_origin, "HTTP://Wrenfold.LocalHost", true},
        // Another engine's origin, or lookalikes of our own.
        {http_origin, "wrenfold://localhost/index.html", false},
        {http_origin, "https://wrenfold.localhost/index.html", false},
        {http_origin, "http://wrenfold.localhost:8080/index.html", false},
        {http_origin, "http://user@wrenfold.localhost/index.html", false},
        {http_origin, "http://wrenfold.localhost.example/index.html", false},
        {http_origin, "http://www.wrenfold.localhost/index.html", false},
        // The server's page and documents of no origin of ours.
        {http_origin, "http://127.0.0.1:5000/", false},
        {http_origin, "about:blank", false},
        {http_origin, "data:text/html,<p>x</p>", false},
        {http_origin, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.backend_origin) + " <- " + c.sender);
        FakeApp app;
        app.core->definition.acl = wf::launcher::build_permissions().value();
        app.backend->origin = c.backend_origin;
        std::vector<Result<json>> answers;
        app.core->bridge_request(BridgeRequest{"main", "main", c.sender, {}, "window:title", "{}"},
                                 [&](Result<json> r) { answers.push_back(std::move(r)); });
        ASSERT_EQ(answers.size(), 1u);
        if (c.granted) {
            ASSERT_TRUE(answers[0]) << answers[0].error().message;
            EXPECT_EQ(answers[0].value(), "Wrenfold");
        } else {
            ASSERT_FALSE(answers[0]);
            EXPECT_EQ(answers[0].error().message, refused);
        }
    }
}

TEST(BridgeOrigin, TheStartPageAndAssetAnswersUseTheBackendsOrigin) {
    FakeApp app;
    app.backend->origin = http_origin;
    static const AssetTable empty_table{std::span<const AssetEntry>{}};
    app.core->definition.assets = &empty_table;
    const HttpResponse r = app.core->asset_request("http://wrenfold.localhost/index.html");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), http_origin);
}

} // namespace
} // namespace wf::shell::test

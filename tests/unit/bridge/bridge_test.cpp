// What pages send, decoded before anything runs: arguments, their size and
// nesting, and who counts as a local sender.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge/bridge.hpp"

namespace {

using namespace wf::shell;
using json = nlohmann::json;

std::string nested(std::size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(BridgeArgs, DecodedOrRefusedWithAReason) {
    struct Case {
        std::string name;
        std::optional<std::string> text;
        const char* error; // null: decoded
    };
    const std::string too_large = bridge_too_large_text();
    const Case cases[] = {
        {"absent", std::nullopt, nullptr},
        {"empty", "", nullptr},
        {"null", "null", nullptr},
        {"object", R"({"label":"main","n":[1,2,{"x":null}]})", nullptr},
        {"not json", "this is not json", "bridge message is not valid JSON"},
        {"array", "[1,2]", "bridge message arguments must be a JSON object"},
        {"string", "\"x\"", "bridge message arguments must be a JSON object"},
        {"at the depth limit", nested(max_json_depth), nullptr},
        {"one level deeper", nested(max_json_depth + 1),
         "bridge message nests deeper than 128 levels"},
        {"100,000 deep", nested(100000), "bridge message nests deeper than 128 levels"},
        {"8 MiB of [", std::string(8 * 1024 * 1024, '['),
         "bridge message nests deeper than 128 levels"},
        // Brackets inside strings, escaped quotes included, are text.
        {"brackets in strings",
         "{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", nullptr},
        {"one byte too many", "{\"a\":\"" + std::string(max_bridge_message - 7, 'x') + "\"}",
         too_large.c_str()},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> text;
        if (c.text) {
            text = *c.text;
        }
        auto args = decode_bridge_args(text);
        if (c.error == nullptr) {
            ASSERT_TRUE(args.ok()) << c.name << ": " << args.error().message;
            EXPECT_TRUE(args->is_object()) << c.name;
        } else {
            ASSERT_FALSE(args.ok()) << c.name;
            EXPECT_EQ(args.error().message, c.error) << c.name;
        }
    }
}

TEST(BridgeArgs, DepthOfABuiltValueIsMeasuredWithoutRecursion) {
    json deep = 0;
    for (int i = 0; i < 100000; ++i) {
        json outer = json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_FALSE(json_depth_within(deep, max_json_depth));
    EXPECT_TRUE(json_depth_within(json::parse(nested(max_json_depth)), max_json_depth));
    EXPECT_FALSE(json_depth_within(json::parse(nested(max_json_depth + 1)), max_json_depth));
    EXPECT_TRUE(json_depth_within(json(42), 0));
}

TEST(BridgeKey, OneTo256Bytes) {
    EXPECT_TRUE(check_bridge_key("window:title").ok());
    EXPECT_TRUE(check_bridge_key(std::string(256, 'k')).ok());
    EXPECT_FALSE(check_bridge_key("").ok());
    EXPECT_FALSE(check_bridge_key(std::string(257, 'k')).ok());
}

TEST(BridgeSender, LocalOnlyWhenTheFrameAndEveryAncestorAreLocal) {
    using V = std::vector<std::string>;
    struct Case {
        const char* origin;
        V ancestors;
        bool local;
    };
    const Case cases[] = {
        {"wrenfold://localhost", {}, true},
        {"WRENFOLD://LOCALHOST", {}, true}, // scheme and host in any case
        {"wrenfold://localhost", {"wrenfold://localhost"}, true},
        // No origin at all (a request the engine sent without one) is not local.
        {"", {}, false},
        {"null", {}, false},
        {"http://127.0.0.1:5000", {}, false},
        {"wrenfold://localhost.evil", {}, false},
        // A local page framed by the server's page, directly or further up.
        {"wrenfold://localhost", {"http://127.0.0.1:5000"}, false},
        {"wrenfold://localhost", {"wrenfold://localhost", "http://127.0.0.1:5000"}, false},
        {"wrenfold://localhost", {"null"}, false},
        {"wrenfold://localhost", {""}, false},
        // A remote frame inside a local page is still remote.
        {"http://127.0.0.1:5000", {"wrenfold://localhost"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_local_sender(c.origin, c.ancestors), c.local)
            << c.origin << " under " << testing::PrintToString(c.ancestors);
    }
}

} // namespace

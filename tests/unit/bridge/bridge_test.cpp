// What pages send, decoded before anything runs: arguments, their size and
// nesting, and who counts as a local sender.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge/bridge.hpp"
#include "shell/bridge/origin.hpp"

namespace {

using namespace wf::shell;
using json = nlohmann::json;

std::string nested(std::size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// "0,0,...": n numbers.
std::string values(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += i ? ",0" : "0";
    }
    return text;
}

std::string members(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    }
    return text;
}

TEST(BridgeArgs, DecodedOrRefusedWithAReason) {
    struct Case {
        std::string name;
        std::optional<std::string> text;
        const char* error; // null: decoded
    };
    const std::string too_large = bridge_too_large_text();
    const std::string too_many =
        "bridge message holds more than 32768 values: send bytes as one base64 string";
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
        // Each value costs the host tens of bytes once parsed: a count
        // bound keeps 8 MiB of small numbers from taking hundreds of MiB.
        {"values at the bound", "{\"a\":[" + values(max_json_values - 2) + "]}", nullptr},
        {"one value more", "{\"a\":[" + values(max_json_values - 1) + "]}", too_many.c_str()},
        {"8 MiB of numbers", "{\"a\":[" + values(4'000'000) + "]}", too_many.c_str()},
        {"members count too", "{" + members(max_json_values) + "}", too_many.c_str()},
        {"commas in strings are text",
         "{\"a\":\"" + std::string(max_json_values * 2, ',') + "\\\",\"}", nullptr},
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

TEST(BridgeSender, LocalOnlyWhenTheFrameAndEveryAncestorAreTheBackendsOrigin) {
    using V = std::vector<std::string>;
    struct Case {
        std::string_view app;
        const char* origin;
        V ancestors;
        bool local;
    };
    constexpr auto gtk = custom_scheme_origin;
    constexpr auto webview2 = http_origin;
    const std::string local_gtk(gtk);
    // Deeper than the GTK channel carries (it sends the last as "null"): the
    // rule itself takes any number, and one remote anywhere is enough.
    const V deep_local(100, local_gtk);
    V deep_one_remote = deep_local;
    deep_one_remote[57] = "http://127.0.0.1:5000";
    V deep_cut = deep_local;
    deep_cut.back() = "null";
    const Case cases[] = {
        {gtk, "wrenfold://localhost", {}, true},
        {gtk, "WRENFOLD://LOCALHOST", {}, true}, // scheme and host in any case
        {gtk, "wrenfold://localhost", {"wrenfold://localhost"}, true},
        // No origin at all (a request the engine sent without one) is not local.
        {gtk, "", {}, false},
        {gtk, "null", {}, false},
        {gtk, "http://127.0.0.1:5000", {}, false},
        {gtk, "wrenfold://localhost.evil", {}, false},
        // A local page framed by the server's page, directly or further up.
        {gtk, "wrenfold://localhost", {"http://127.0.0.1:5000"}, false},
        {gtk, "wrenfold://localhost", {"wrenfold://localhost", "http://127.0.0.1:5000"}, false},
        {gtk, "wrenfold://localhost", {"null"}, false},
        {gtk, "wrenfold://localhost", {""}, false},
        // A remote frame inside a local page is still remote.
        {gtk, "http://127.0.0.1:5000", {"wrenfold://localhost"}, false},
        // The other engine's origin is not local here, and the reverse.
        {gtk, "http://wrenfold.localhost", {}, false},
        {webview2, "wrenfold://localhost", {}, false},
        {webview2, "http://wrenfold.localhost", {}, true},
        {webview2, "http://wrenfold.localhost", {"http://wrenfold.localhost"}, true},
        {webview2, "http://wrenfold.localhost", {"http://127.0.0.1:5000"}, false},
        {webview2, "https://wrenfold.localhost", {}, false},
        {webview2, "http://wrenfold.localhost:8080", {}, false},
        {webview2, "http://user@wrenfold.localhost", {}, false},
        {webview2, "http://www.wrenfold.localhost", {}, false},
        {webview2, "HTTP://Wrenfold.LocalHost", {}, true},
        {webview2, "http://wrenfold.localhost:80", {}, false},
        {webview2, "http://wrenfold.localhost", {"https://wrenfold.localhost"}, false},
        {webview2, "http://wrenfold.localhost", {"null"}, false},
        // Ports, even empty ones, and what follows the host.
        {gtk, "wrenfold://localhost:80", {}, false},
        {gtk, "wrenfold://localhost:", {}, false},
        {gtk, "wrenfold://localhost/", {}, true},
        {gtk, "wrenfold://localhost", {"wrenfold://localhost/"}, true},
        {gtk, "wrenfold://localhost", {"wrenfold://localhost:1"}, false},
        {gtk, "wrenfold:localhost", {}, false},
        {gtk, "wrenfold://", {}, false},
        {gtk, "wrenfold", {}, false},
        // Opaque origins, as the engine names them or as an address.
        {gtk, "data:text/html,wrenfold://localhost", {}, false},
        {gtk, "about:blank", {}, false},
        {gtk, "wrenfold://localhost", {"about:blank"}, false},
        {gtk, "null", {"wrenfold://localhost"}, false},
        {gtk, "wrenfold://localhost", deep_local, true},
        {gtk, "wrenfold://localhost", deep_one_remote, false},
        {gtk, "wrenfold://localhost", deep_cut, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_local_sender(c.app, c.origin, c.ancestors), c.local)
            << c.app << ": " << c.origin << " under " << testing::PrintToString(c.ancestors);
    }
}

TEST(BridgeSender, TheOriginOfAnAddressIsItsSchemeAndAuthority) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://wrenfold.localhost/index.html", "http://wrenfold.localhost"},
        {"HTTP://Wrenfold.LocalHost/a?b#c", "http://wrenfold.localhost"},
        {"http://wrenfold.localhost?x", "http://wrenfold.localhost"},
        {"http://127.0.0.1:5000/", "http://127.0.0.1:5000"},
        // Kept, so that the sender cannot pass for the bare host.
        {"http://user@wrenfold.localhost/", "http://user@wrenfold.localhost"},
        // Documents of an opaque origin.
        {"about:blank", "null"},
        {"data:text/html,<p>x</p>", "null"},
        {"blob:http://wrenfold.localhost/1234", "null"},
        {"file:///C:/x.html", "null"},
        {"", "null"},
        {"://host", "null"},
    };
    for (const auto& [address, origin] : cases) {
        EXPECT_EQ(origin_of_address(address), origin) << address;
    }
}

TEST(WebMessage, EnvelopesThatCarryNoUsableIdCannotBeAnswered) {
    const std::vector<std::string> unanswerable = {
        "",
        "not json",
        "[1]",
        R"({"key":"a:b"})",
        R"({"id":0,"key":"a:b"})",
        R"({"id":-1,"key":"a:b"})",
        R"({"id":1.5,"key":"a:b"})",
        R"({"id":"1","key":"a:b"})",
        R"({"id":9007199254740992,"key":"a:b"})",
        // The envelope is flat; a nested one is not parsed at all.
        R"({"id":1,"key":"a:b","x":[[1]]})",
        std::string(max_web_message + 1, ' '),
    };
    for (const auto& text : unanswerable) {
        EXPECT_FALSE(decode_web_message(text)) << text.substr(0, 60);
    }
}

TEST(WebMessage, CallsCarryKeyAndBodyOrTheReasonTheyCannotRun) {
    struct Case {
        std::string text;
        std::string key;
        std::optional<std::string> body;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {R"({"id":7,"key":"a:b","body":"{\"x\":1}"})", "a:b", R"({"x":1})", std::nullopt},
        {R"({"id":7,"key":"a:b"})", "a:b", std::nullopt, std::nullopt},
        {R"({"id":7,"key":"a:b","body":null})", "a:b", std::nullopt, std::nullopt},
        // The body stays text: it is the host's to parse, once allowed.
        {R"({"id":7,"key":"a:b","body":"[[[not json"})", "a:b", "[[[not json", std::nullopt},
        {R"({"id":7})", "", std::nullopt, "bridge message needs a string \"key\""},
        {R"({"id":7,"key":3})", "", std::nullopt, "bridge message needs a string \"key\""},
        {R"({"id":7,"key":"a:b","body":{"x":1}})", "a:b", std::nullopt,
         "bridge message \"body\" must be JSON text"},
    };
    for (const auto& c : cases) {
        auto call = decode_web_message(c.text);
        ASSERT_TRUE(call) << c.text;
        EXPECT_EQ(call->id, 7u) << c.text;
        EXPECT_EQ(call->key, c.key) << c.text;
        EXPECT_EQ(call->body, c.body) << c.text;
        EXPECT_EQ(call->refusal, c.refusal) << c.text;
    }
    auto largest = decode_web_message(R"({"id":9007199254740991,"key":"a:b"})");
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->id, 9007199254740991u);
}

TEST(WebMessage, RepliesNameTheCallAndSurviveTextThatIsNotUtf8) {
    EXPECT_EQ(json::parse(encode_web_message_reply(3, json{{"a", 1}})),
              (json{{"id", 3}, {"ok", true}, {"text", R"({"a":1})"}}));
    EXPECT_EQ(json::parse(encode_web_message_reply(4, wf::Error{"Command x:y not allowed by ACL"})),
              (json{{"id", 4}, {"ok", false}, {"text", "Command x:y not allowed by ACL"}}));
    const std::string reply = encode_web_message_reply(5, json(std::string("caf\xe9")));
    EXPECT_EQ(json::parse(json::parse(reply)["text"].get<std::string>()), "caf\xef\xbf\xbd");
}

} // namespace

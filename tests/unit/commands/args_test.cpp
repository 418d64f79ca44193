// Reading page arguments: whatever JSON a page sends, the readers answer a
// value or a named error and never throw.
#include <gtest/gtest.h>

#include <string>

#include "shell/commands/args.hpp"
#include "shell/commands/base64.hpp"

namespace {

using wf::shell::cmd::Args;
using json = nlohmann::json;

struct IntegerCase {
    const char* args;
    bool ok;
    std::uint64_t value;
};

TEST(CommandArgs, WholeNumbersWithinBounds) {
    const IntegerCase cases[] = {
        {R"({"n": 3})", true, 3},
        {R"({"n": 3.0})", true, 3},     // a script may hand 3 as a double
        {R"({"n": 1})", true, 1},       // the lower bound
        {R"({"n": 1000})", true, 1000}, // the upper bound
        {R"({"n": 0})", false, 0},      // below
        {R"({"n": 1001})", false, 0},   // above
        {R"({"n": 3.5})", false, 0},    // not whole
        {R"({"n": -1})", false, 0},     // negative
        {R"({"n": -0.5})", false, 0},   //
        {R"({"n": 1e300})", false, 0},  // beyond any integer type
        {R"({"n": 18446744073709551615})", false, 0},
        {R"({"n": "3"})", false, 0},  // a string is not a number
        {R"({"n": true})", false, 0}, //
        {R"({"n": [3]})", false, 0},  //
        {R"({"n": null})", false, 0}, // null counts as absent
        {R"({})", false, 0},          // absent
    };
    for (const auto& c : cases) {
        json args = json::parse(c.args);
        auto r = Args(args).integer("n", 1, 1000);
        EXPECT_EQ(r.ok(), c.ok) << c.args;
        if (c.ok && r) {
            EXPECT_EQ(*r, c.value) << c.args;
        }
        if (!r) {
            EXPECT_NE(r.error().message.find("\"n\""), std::string::npos) << r.error().message;
        }
    }
}

TEST(CommandArgs, PathsRefuseWhatTheSystemWouldMisread) {
    struct Case {
        json args;
        const char* error; // nullptr: accepted
    };
    const Case cases[] = {
        {{{"path", "/tmp/a"}}, nullptr},
        {{{"path", "relative/ok"}}, nullptr},
        {{{"path", ""}}, "must not be empty"},
        {{{"path", std::string("/etc/passwd\0.png", 16)}}, "NUL"},
        {{{"path", std::string(40000, 'a')}}, "at most"},
        {{{"path", 5}}, "must be a string"},
        {{{"path", json::array({"/a"})}}, "must be a string"},
        {json::object(), "missing argument \"path\""},
    };
    for (const auto& c : cases) {
        auto r = Args(c.args).path("path");
        if (c.error == nullptr) {
            EXPECT_TRUE(r.ok()) << c.args.dump() << ": " << r.error().message;
        } else {
            ASSERT_FALSE(r.ok()) << c.args.dump();
            EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        }
    }
}

TEST(CommandArgs, PathListsCheckEveryItem) {
    json good = {{"paths", {"a", "b"}}};
    EXPECT_EQ(*Args(good).path_list("paths"), (std::vector<std::string>{"a", "b"}));

    const json bad[] = {
        {{"paths", "a"}},
        {{"paths", {"a", 1}}},
        {{"paths", {"a", ""}}},
        {{"paths", {"a", std::string("b\0c", 3)}}},
        {{"paths", std::vector<std::string>(300, "a")}}, // over the list limit
    };
    for (const auto& args : bad) {
        EXPECT_FALSE(Args(args).path_list("paths").ok()) << args.dump().substr(0, 80);
    }
}

TEST(CommandArgs, BytesAreBase64OrWholeNumbersFrom0To255) {
    using Bytes = std::vector<std::uint8_t>;
    const std::pair<json, Bytes> good[] = {
        {{{"b", {0, 127, 255, 3.0}}}, {0, 127, 255, 3}},
        {{{"b", "AH//Aw=="}}, {0, 127, 255, 3}},
        {{{"b", "AQID"}}, {1, 2, 3}},
        {{{"b", "AQI="}}, {1, 2}},
        {{{"b", ""}}, {}},
    };
    for (const auto& [args, bytes] : good) {
        auto read = Args(args).bytes("b", 4);
        ASSERT_TRUE(read.ok()) << args.dump() << ": " << read.error().message;
        EXPECT_EQ(*read, bytes) << args.dump();
    }

    const json bad[] = {
        {{"b", {256}}},      {{"b", {-1}}},  {{"b", {1.5}}},
        {{"b", {"1"}}},      {{"b", {{1}}}}, {{"b", {1, 2, 3, 4, 5}}}, // over the size limit
        {{"b", "AQIDBAU="}}, // five bytes: over the size limit
        {{"b", "AQI"}},      // not padded
        {{"b", "AQ=D"}},     // padding inside
        {{"b", "A==="}},     // more padding than a group can have
        {{"b", "AQ\nD"}},    // a line break
        {{"b", "AQ-_"}},     // the URL alphabet
        {{"b", 12}},
    };
    for (const auto& args : bad) {
        EXPECT_FALSE(Args(args).bytes("b", 4).ok()) << args.dump();
    }
}

TEST(CommandArgs, Base64RoundTripsEveryLength) {
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < 260; ++n) {
        const std::string text = wf::shell::cmd::encode_base64(bytes);
        EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        auto back = wf::shell::cmd::decode_base64(text, bytes.size());
        ASSERT_TRUE(back.has_value()) << n;
        EXPECT_EQ(*back, bytes) << n;
        bytes.push_back(static_cast<std::uint8_t>(255 - n));
    }
    EXPECT_EQ(wf::shell::cmd::encode_base64(std::vector<std::uint8_t>{'M', 'a', 'n'}), "TWFu");
}

TEST(CommandArgs, LabelFallsBackToTheCallerAndRefusesNonStrings) {
    json none = json::object();
    EXPECT_EQ(*Args(none).label("main"), "main");
    json given = {{"label", "other"}};
    EXPECT_EQ(*Args(given).label("main"), "other");
    for (const json& bad : {json{{"label", 7}}, json{{"label", ""}}, json{{"label", {"main"}}},
                            json{{"label", std::string(300, 'x')}}}) {
        EXPECT_FALSE(Args(bad).label("main").ok()) << bad.dump();
    }
}

TEST(CommandArgs, ReadersToleratePagesThatSendNoObject) {
    // The bridge only hands objects, but a reader must not depend on it.
    for (const json& args : {json(nullptr), json(3), json::array({1})}) {
        Args a(args);
        EXPECT_EQ(a.find("x"), nullptr);
        EXPECT_FALSE(a.string("x", 10).ok());
        EXPECT_FALSE(a.integer("x", 0, 1).ok());
    }
}

TEST(CommandArgs, Utf8Validation) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},
        {"\xC3\xA9t\xC3\xA9", true}, // é
        {"\xE2\x80\xA8", true},      // U+2028
        {"\xF0\x9F\x90\xA6", true},  // U+1F426
        {"\xFF", false},             // never valid
        {"\xC3", false},             // cut short
        {"\xE2\x80", false},         //
        {"\xC0\xAF", false},         // overlong "/"
        {"\xE0\x80\xAF", false},     // overlong "/"
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"ok\x80", false},           // stray continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wf::shell::cmd::valid_utf8(std::string_view(c.text)), c.valid)
            << testing::PrintToString(c.text);
    }
    json nested = {{"a", {1, "ok", {{"k", std::string("\xFF")}}}}};
    EXPECT_FALSE(wf::shell::cmd::all_strings_utf8(nested));
    json bad_key = {{std::string("\xFF"), 1}};
    EXPECT_FALSE(wf::shell::cmd::all_strings_utf8(bad_key));
}

} // namespace

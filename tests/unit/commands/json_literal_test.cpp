// The event payload's own serialiser writes what the JSON library writes with
// every non-ASCII character escaped, byte for byte, and text that is not
// UTF-8 as the library's "replace" does.
#include "shell/commands/json_literal.hpp"

#include <random>

#include <gtest/gtest.h>

namespace wf::shell::cmd {
namespace {

using json = nlohmann::json;

std::string library(const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

TEST(JsonLiteral, WritesWhatTheLibraryWrites) {
    const json cases[] = {
        nullptr,
        true,
        false,
        0,
        -17,
        18446744073709551615ull,
        -9223372036854775807ll - 1,
        0.1,
        -1.5e300,
        "",
        "plain text, with spaces",
        "quote \" backslash \\ slash /",
        "\b\f\n\r\t",
        std::string("\x00\x01\x1f\x7f", 4),
        "é ü ß",                             // two bytes
        "€ 日本語 \xef\xbf\xbd",             // three bytes, U+FFFD itself
        "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", // four bytes: surrogate pairs
        "\xe2\x80\xa8\xe2\x80\xa9",          // U+2028, U+2029
        json::array(),
        json::object(),
        json::parse(R"([1,"two",[3,{"four":null}],{"":"","z":1,"a":[true]}])"),
        json::parse(R"({"ключ":"значение","k\u0001":"\u0000"})"),
    };
    for (const json& value : cases) {
        EXPECT_EQ(json_literal(value), library(value)) << library(value);
    }
}

TEST(JsonLiteral, TextThatIsNotUtf8IsReplacedAsTheLibraryDoes) {
    const std::string cases[] = {
        "\x80",         "\xc0\xaf",         "\xc3",         "a\xc3(b",  "\xe0\x80\xaf",
        "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf0\x9f\x98", "\xff\xfe", "ok\xe2\x82",
        "\xe2\x82(x",   "\xf0\x9f\x98!",
    };
    for (const std::string& text : cases) {
        const std::string ours = json_literal(text);
        EXPECT_EQ(ours, library(json(text))) << testing::PrintToString(text);
        // Whatever it holds, the delivery is ASCII and parses.
        for (char c : ours) {
            EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80);
        }
        json parsed;
        EXPECT_NO_THROW(parsed = json::parse(ours));
    }
}

TEST(JsonLiteral, RandomTextMatchesTheLibrary) {
    std::mt19937 random(20270104);
    std::uniform_int_distribution<int> length(0, 40), byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string text(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : text) {
            c = static_cast<char>(byte(random));
        }
        ASSERT_EQ(json_literal(text), library(json(text))) << testing::PrintToString(text);
    }
}

} // namespace
} // namespace wf::shell::cmd

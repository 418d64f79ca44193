// Runs the web-platform-tests URL table (tests/data/wpt-url) against the
// parser. A case passes only on an exact match of every component given; an
// input we report as unsupported (IDNA) is counted as skipped, never passed.
#include "url/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::string escaped(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

json load_table() {
    const char* root = std::getenv("WF_SOURCE_DIR");
    if (root == nullptr) {
        ADD_FAILURE() << "WF_SOURCE_DIR is not set (ctest sets it)";
        return json::array();
    }
    const std::string path = std::string(root) + "/tests/data/wpt-url/urltestdata.json";
    std::ifstream file(path);
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return json::array();
    }
    return json::parse(file);
}

// Returns the list of mismatching components, empty when all match.
std::string compare(const wf::url::Url& url, const json& expected) {
    std::ostringstream diff;
    const auto check = [&](const char* name, std::string_view got) {
        if (expected.contains(name) && expected[name].get<std::string>() != got) {
            diff << "\n    " << name << ": got \"" << escaped(got) << "\" want \""
                 << escaped(expected[name].get<std::string>()) << '"';
        }
    };
    check("href", url.href());
    check("protocol", url.protocol());
    check("username", url.username());
    check("password", url.password());
    check("host", url.host());
    check("hostname", url.hostname());
    check("port", url.port());
    check("pathname", url.pathname());
    check("search", url.search());
    check("hash", url.hash());
    check("origin", url.origin());
    return diff.str();
}

TEST(UrlConformance, WptUrlTestData) {
    const json table = load_table();
    ASSERT_TRUE(table.is_array());

    int passed = 0;
    int failed = 0;
    std::vector<std::string> skipped;
    for (const json& test : table) {
        if (!test.is_object()) {
            continue; // section comment
        }
        const std::string input = test["input"].get<std::string>();
        const bool has_base = test.contains("base") && test["base"].is_string();
        const wf::url::ParseResult result =
            has_base ? wf::url::parse(input, test["base"].get<std::string>())
                     : wf::url::parse(input);
        const std::string label =
            "input \"" + escaped(input) + "\"" +
            (has_base ? " base \"" + test["base"].get<std::string>() + "\"" : std::string());

        if (wf::url::is_unsupported(result)) {
            skipped.push_back(label);
            continue;
        }
        const bool expect_failure = test.value("failure", false);
        if (expect_failure) {
            if (result) {
                ++failed;
                ADD_FAILURE() << label << ": expected failure, got " << result->href();
            } else {
                ++passed;
            }
            continue;
        }
        if (!result) {
            ++failed;
            ADD_FAILURE() << label << ": expected " << test["href"].get<std::string>()
                          << ", got error: " << result.error().message;
            continue;
        }
        std::string diff = compare(*result, test);
        // A serialization must parse back to itself.
        const wf::url::ParseResult again = wf::url::parse(result->href());
        if (!again || again->href() != result->href()) {
            diff += "\n    reparse of href: " +
                    (again ? std::string(again->href()) : again.error().message);
        }
        if (diff.empty()) {
            ++passed;
        } else {
            ++failed;
            ADD_FAILURE() << label << diff;
        }
    }

    std::cout << "WPT URL table: passed " << passed << ", failed " << failed << ", skipped "
              << skipped.size() << " (unsupported: IDNA)\n";
    for (const std::string& s : skipped) {
        std::cout << "  skipped " << s << '\n';
    }
    EXPECT_EQ(failed, 0);
    EXPECT_GT(passed, 0);
}

} // namespace

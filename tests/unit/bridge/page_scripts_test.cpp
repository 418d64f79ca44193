// The page scripts come from files with placeholders for what the host
// knows: each placeholder is filled from the one table, none is left in
// what a page gets, and a placeholder nobody fills is caught, not shipped.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/bridge/bridge.hpp"
#include "shell/bridge/drop_messages.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/bridge/page_scripts.hpp"

namespace {

using namespace wf::shell;

TEST(PageScripts, PlaceholdersAreFilledOnceFromTheCallThenTheConstants) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<ScriptValue> values;
        std::string expected;
    };
    const Case cases[] = {
        {"no placeholder", "var a = 1;", {}, "var a = 1;"},
        {"a constant", "'/*@REQUEST_EVENT@*/'", {}, "'" + std::string(bridge_request_event) + "'"},
        {"a limit, twice",
         "/*@MAX_BRIDGE_MESSAGE@*/,/*@MAX_BRIDGE_MESSAGE@*/",
         {},
         std::to_string(max_bridge_message) + "," + std::to_string(max_bridge_message)},
        {"a value of the call", "[/*@X@*/]", {{"X", "1, 2"}}, "[1, 2]"},
        {"the call's value wins", "/*@REPLY_EVENT@*/", {{"REPLY_EVENT", "mine"}}, "mine"},
        {"an empty value", "a/*@X@*/b", {{"X", ""}}, "ab"},
        {"a value is not filled in turn",
         "/*@X@*/",
         {{"X", "/*@REPLY_EVENT@*/"}},
         "/*@REPLY_EVENT@*/"},
        {"other comments stay", "/* note */ a", {}, "/* note */ a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fill_script(c.text, c.values), c.expected);
    }
}

TEST(PageScripts, APlaceholderNobodyFillsIsAFaultNamedInTheError) {
    const char* cases[] = {"/*@NOT_A_CONSTANT@*/", "var a = /*@APP_ORIGIN@*/;", "/*@X", "a /*@",
                           "/*@ X */"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)fill_script(text), std::logic_error);
    }
    try {
        (void)fill_script("x /*@NOT_A_CONSTANT@*/");
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("NOT_A_CONSTANT"), std::string::npos);
    }
}

TEST(PageScripts, WhatPagesGetHasEveryPlaceholderFilled) {
    const std::vector<LinkHandoff> handoffs{{"_blank", {"https://"}, "shell:open", "path"}};
    const std::pair<const char*, std::string> scripts[] = {
        {"page script", bridge_page_script(custom_scheme_origin, false)},
        {"page script with the global", bridge_page_script(http_origin, true)},
        {"web-message transport", web_message_transport_script()},
        {"links", link_handoff_script(handoffs)},
        {"drops", web_message_drop_script()},
    };
    for (const auto& [name, text] : scripts) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("/*@"), std::string::npos);
        EXPECT_EQ(text.find("@*/"), std::string::npos);
    }
    // The values of each call end up where the script uses them.
    EXPECT_NE(bridge_page_script(http_origin, false)
                  .find("var appOrigin = '" + std::string(http_origin) + "';"),
              std::string::npos);
    EXPECT_NE(bridge_page_script(http_origin, true).find("define('__WRENFOLD__'"),
              std::string::npos);
    EXPECT_EQ(bridge_page_script(http_origin, false).find("__WRENFOLD__"), std::string::npos);
    EXPECT_NE(web_message_transport_script().find("var tooLarge = '" + bridge_too_large_text()),
              std::string::npos);
    EXPECT_NE(link_handoff_script(handoffs).find("\"command\":\"shell:open\""), std::string::npos);
}

TEST(PageScripts, EveryEmbeddedScriptUsesOnlyNamesItsCallerOrTheTableFills) {
    // The names filled per call, by the function that renders each file.
    const std::vector<ScriptValue> per_call{
        {"APP_ORIGIN", "x"},   {"GLOBAL_API", ""}, {"RULES", "[]"},    {"BRIDGE", "x"},
        {"LISTENERS", "null"}, {"EVENT", "\"e\""}, {"PAYLOAD", "null"}};
    const auto scripts = embedded_scripts();
    ASSERT_FALSE(scripts.empty());
    for (const auto& [name, text] : scripts) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW((void)fill_script(text, per_call));
        // The readers' notes at the head of each file stay out of pages.
        EXPECT_NE(text.substr(0, 2), "//");
    }
}

} // namespace

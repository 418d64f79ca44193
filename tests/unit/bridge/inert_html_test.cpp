// Which documents the shell shows without the engine's script set-up: only
// those that surely run no script, and never one the check reads wrongly.
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge/inert_html.hpp"

namespace {

using wf::shell::is_inert_html;

// Runs one yes-or-no check over a table of documents. A document passes only when it is made of
// elements and attributes the check knows and ends each construct it opens; anything else is
// refused, even where a browser would run nothing, as with "1 < 2" or a plain link. A wrong no
// costs little, while a wrong yes would show a page with script and without the set-up that script
// relies on.
TEST(InertHtml, OnlyDocumentsThatCannotRunScript) {
    struct Case {
        const char* name;
        // A string and not a pointer, because one row contains a NUL. That row gives its length of
        // 17 bytes explicitly; without it the text would end after "<p" and test an unended tag
        // instead.
        std::string html;
        bool inert;
    };
    // Several refused rows hide a script behind a disagreement over where something ends. In
    // "<!--><script>" the comment is over at once for a browser, while a plain search for "-->"
    // would skip past the script.
    const Case cases[] = {
        // Inert.
        {"a start page",
         "\xEF\xBB\xBF<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>Wrenfold</title><style>body{font-family:sans-serif;margin:0}</style>"
         "</head><body><p>Starting Wrenfold...</p></body></html>",
         true},
        {"text only", "Starting...", true},
        {"empty", "", true},
        {"upper case, unquoted and bare attributes",
         "<DIV CLASS=a id='b' lang dir = \"ltr\"><H1>x</H1><br/></DIV>", true},
        {"a comment", "<p>a<!-- note --></p>", true},
        {"markup inside quoted values and text elements",
         "<p class=\"<script>\">x</p><title><script>alert(1)</script></title>"
         "<style>p::after{content:'<script>'}</style>",
         true},
        {"viewport metadata", "<meta name=viewport content=\"width=device-width\">", true},

        // May run script, or read in a way the check does not follow.
        {"a script", "<p>x</p><script>alert(1)</script>", false},
        {"a script in upper case", "<SCRIPT>alert(1)</SCRIPT>", false},
        {"an event handler", "<body onload=\"go()\">", false},
        {"an event handler after a slash", "<p/onclick=go()>x</p>", false},
        {"an event handler after a quoted value", "<p class='a'onclick=go()>x</p>", false},
        {"a link", "<a href=\"https://example.com\" target=\"_blank\">x</a>", false},
        {"a frame", "<iframe src=\"child.html\"></iframe>", false},
        {"svg", "<svg><script>alert(1)</script></svg>", false},
        {"an unknown element", "<my-widget></my-widget>", false},
        {"a refresh", "<meta http-equiv=\"refresh\" content=\"0;url=javascript:go()\">", false},
        {"a data attribute", "<p data-x=\"1\">x</p>", false},
        {"a comment the parser ends early", "<!--><script>alert(1)</script>-->", false},
        {"a comment ended by --!>", "<!-- a --!><script>alert(1)</script>-->", false},
        {"an unended comment", "<p>x<!-- x", false},
        {"an unended tag", "<p class=\"x", false},
        {"a text element that never ends", "<style>p{}", false},
        {"a text element ended by a longer name", "<title>x</titlex><script>go()</script>", false},
        {"an attribute on an end tag", "<p>x</p onclick=go()>", false},
        {"a bare <", "1 < 2", false},
        {"a processing instruction", "<?xml version=\"1.0\"?><p>x</p>", false},
        {"CDATA", "<![CDATA[x]]>", false},
        {"a NUL in a name", std::string("<p\0 onclick=go()>", 17), false},
    };
    for (const auto& c : cases) {
        // The row's name identifies a failure, as the markup itself can be empty or hold a NUL.
        EXPECT_EQ(is_inert_html(c.html), c.inert) << c.name;
    }
}

} // namespace

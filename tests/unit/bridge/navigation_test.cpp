// Which navigations would strand a window on its start page.
#include <gtest/gtest.h>

#include "shell/bridge/navigation.hpp"
#include "shell/bridge/origin.hpp"

namespace {

using namespace wf::shell;

constexpr std::string_view start = "wrenfold://localhost/index.html";
constexpr std::string_view server = "http://127.0.0.1:5000/";

struct Case {
    const char* what;
    std::string_view target;
    std::string_view shown;
    bool history;
    bool by_shell;
    bool allowed;
};

TEST(Navigation, NoWayBackToTheStartPageFromAPageServedElsewhere) {
    const Case cases[] = {
        // Out of the server's page.
        {"back to the start page", start, server, true, false, false},
        {"back to the start page, asked by the shell", start, server, true, true, false},
        {"back to another local page", "wrenfold://localhost/other.html", server, true, false,
         false},
        {"location to the origin's root", "wrenfold://localhost/", server, false, false, false},
        {"location to the origin without a path", "wrenfold://localhost", server, false, false,
         false},
        {"location to the start page with a query", "wrenfold://localhost/index.html?x#y", server,
         false, false, false},
        {"location to the start page, other letter case", "WRENFOLD://LocalHost/", server, false,
         false, false},
        {"the shell's own navigation to the start page", start, server, false, true, true},
        {"back among the server's pages", "http://127.0.0.1:5000/a", "http://127.0.0.1:5000/b",
         true, false, true},
        {"on to another server page", "http://127.0.0.1:5000/a", server, false, false, true},
        {"another local page (not the start page)", "wrenfold://localhost/globals.html", server,
         false, false, true},
        {"out of the engine's error page, a data: page", start, "data:text/html,x", false, false,
         false},
        {"a look-alike host is not local", start, "wrenfold://localhost.example/", true, false,
         false},
        // Local pages among themselves, and before the first document.
        {"local back to the start page", start, "wrenfold://localhost/other.html", true, false,
         true},
        {"local location to the start page", "wrenfold://localhost/", start, false, false, true},
        {"the first page", start, "", false, true, true},
        {"the hand-over", server, start, false, true, true},
        {"the start page reloaded by itself", start, start, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allow_navigation(custom_scheme_origin,
                                   {c.target, c.shown, start, c.history, c.by_shell}),
                  c.allowed)
            << c.what;
    }
}

TEST(Navigation, PagesGoWhereTheyLikeBeforeTheHandOver) {
    // A page served elsewhere that the window reached by its own moves, not
    // the shell's, may go back or on to the start page.
    EXPECT_TRUE(allow_navigation(custom_scheme_origin, {start, server, start, true, false, false}));
    EXPECT_TRUE(allow_navigation(custom_scheme_origin,
                                 {"wrenfold://localhost/", server, start, false, false, false}));
}

TEST(Navigation, TheSameRuleOnTheHttpOrigin) {
    constexpr std::string_view http_start = "http://wrenfold.localhost/index.html";
    EXPECT_FALSE(allow_navigation(
        http_origin, {"http://wrenfold.localhost/", server, http_start, false, false}));
    EXPECT_FALSE(allow_navigation(http_origin, {http_start, server, http_start, true, false}));
    EXPECT_TRUE(allow_navigation(http_origin, {server, http_start, http_start, false, true}));
}

} // namespace

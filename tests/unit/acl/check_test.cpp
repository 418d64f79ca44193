// The check as the window shell runs it for every page request: routing,
// deny table, permission table, context and label patterns.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "shell/acl/acl.hpp"
#include "src/definition/permissions.hpp"

namespace {

using namespace wf::shell::acl;

// This address is passed with the local flag set in most rows, and once with it cleared, to show
// that the flag decides and not the address.
constexpr const char* start_page = "wrenfold://localhost/index.html";
constexpr const char* server_page = "http://127.0.0.1:5000/";

// The launcher's own tables plus probes that exercise what the launcher's
// data alone cannot: wildcard labels, web-view patterns, remote contexts and
// the deny table. Probe keys live in a shell area so local pages reach the
// check.
const Resolved& tables() {
    // Built once, on the first call, and then shared by every row. It stays const and alive for
    // the whole run, so grant addresses taken from it can be compared later.
    static const Resolved t = [] {
        Resolved r = wf::launcher::build_permissions().value();
        // The star may take no characters at all, so "man" matches as well as "main" and "ma-a-n".
        // The pattern has to cover the whole label, which is why "main2" is refused.
        r.permissions["window:glob_probe"] = {Grant{Context::local(), {"ma*n"}, {}, {}}};
        // The question mark takes exactly one character, not one byte: "m\xC3\xA4in" has two bytes
        // in that place and still matches, while "min" has nothing there and is refused.
        r.permissions["window:qmark_probe"] = {Grant{Context::local(), {"m?in"}, {}, {}}};
        // The second field lists window patterns and the third web-view patterns. A match in
        // either one is enough, so window "other" with web view "main" passes, and so does window
        // "settings" with web view "x".
        r.permissions["window:webview_probe"] = {
            Grant{Context::local(), {"settings"}, {"main"}, {}}};
        // A remote context never serves a local page: the same key is refused when the request
        // comes from the start page, even though window "main" matches.
        r.permissions["window:remote_probe"] = {
            Grant{Context::remote("https://*.example.com/*"), {"main"}, {}, {}}};
        r.permissions["menu:denied_probe"] = {Grant{Context::local(), {"main"}, {}, {}}};
        // This is the same grant as in the permission table, so the row for this key can only be
        // refused because of the deny entry. Drop either line and the row no longer tests
        // precedence.
        r.denied["menu:denied_probe"] = {Grant{Context::local(), {"main"}, {}, {}}};
        return r;
    }();
    return t;
}

// One request together with its expected outcome. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct Case {
    const char* name;
    const char* key;
    const char* window;
    const char* webview;
    const char* url;
    // Handed to the check as it stands and never worked out from the address, so a row can combine
    // the two in any way.
    bool local;
    // The full text is compared, and its ending also selects the expected refusal kind, so a
    // change of wording here can change what the test demands.
    const char* refusal; // nullptr: allowed
};

// Where two outcomes look alike, the key's area makes the difference. From a local page,
// "window:close" belongs to a shell area and is not allowed, while "greet" and "windows:title"
// belong to none and are not found. From a server page both sorts are not allowed. The empty key
// leaves two spaces in its message, because the key is inserted between them.
const Case cases[] = {
    // The main window's start page.
    {"title_from_start_page", "window:title", "main", "main", start_page, true, nullptr},
    {"open_from_start_page", "process:open", "main", "main", start_page, true, nullptr},
    {"kill_refused", "process:kill", "main", "main", start_page, true,
     "Command process:kill not allowed by ACL"},
    {"write_refused", "process:write", "main", "main", start_page, true,
     "Command process:write not allowed by ACL"},
    {"unknown_shell_command", "window:close", "main", "main", start_page, true,
     "Command window:close not allowed by ACL"},
    {"bare_area_with_colon", "window:", "main", "main", start_page, true,
     "Command window: not allowed by ACL"},
    {"own_command_not_found", "launcher:greet", "main", "main", start_page, true,
     "Command launcher:greet not found"},
    {"key_without_area_not_found", "greet", "main", "main", start_page, true,
     "Command greet not found"},
    {"area_prefix_is_not_area", "windows:title", "main", "main", start_page, true,
     "Command windows:title not found"},
    {"area_letter_case_counts", "Window:title", "main", "main", start_page, true,
     "Command Window:title not found"},

    // The server's interface after the hand-over gets nothing at all.
    {"server_title", "window:title", "main", "main", server_page, false,
     "Command window:title not allowed by ACL"},
    {"server_open", "process:open", "main", "main", server_page, false,
     "Command process:open not allowed by ACL"},
    {"server_execute", "process:execute", "main", "main", server_page, false,
     "Command process:execute not allowed by ACL"},
    {"server_own_command", "launcher:greet", "main", "main", server_page, false,
     "Command launcher:greet not allowed by ACL"},
    {"server_empty_key", "", "main", "main", server_page, false, "Command  not allowed by ACL"},
    // A local address is not enough: what counts is the classification.
    {"local_url_flagged_remote", "window:title", "main", "main", start_page, false,
     "Command window:title not allowed by ACL"},

    // Window labels: "main" is exact.
    {"window_Main", "window:title", "Main", "Main", start_page, true,
     "Command window:title not allowed by ACL"},
    {"window_main2", "window:title", "main2", "main2", start_page, true,
     "Command window:title not allowed by ACL"},
    {"window_mai", "window:title", "mai", "mai", start_page, true,
     "Command window:title not allowed by ACL"},
    {"window_empty", "window:title", "", "", start_page, true,
     "Command window:title not allowed by ACL"},
    {"other_window_main_webview", "window:title", "other", "main", start_page, true,
     "Command window:title not allowed by ACL"},
    {"main_window_other_webview", "window:title", "main", "panel", start_page, true, nullptr},

    // Wildcard window patterns.
    {"glob_main", "window:glob_probe", "main", "x", start_page, true, nullptr},
    {"glob_man", "window:glob_probe", "man", "x", start_page, true, nullptr},
    {"glob_long", "window:glob_probe", "ma-a-n", "x", start_page, true, nullptr},
    {"glob_Main", "window:glob_probe", "Main", "x", start_page, true,
     "Command window:glob_probe not allowed by ACL"},
    {"glob_main2", "window:glob_probe", "main2", "x", start_page, true,
     "Command window:glob_probe not allowed by ACL"},
    {"qmark_main", "window:qmark_probe", "main", "x", start_page, true, nullptr},
    {"qmark_multibyte", "window:qmark_probe", "m\xC3\xA4in", "x", start_page, true, nullptr},
    {"qmark_min", "window:qmark_probe", "min", "x", start_page, true,
     "Command window:qmark_probe not allowed by ACL"},

    // Web-view patterns admit a request from any window; window patterns
    // still admit any web view of their window.
    {"webview_pattern_any_window", "window:webview_probe", "other", "main", start_page, true,
     nullptr},
    {"window_pattern_any_webview", "window:webview_probe", "settings", "x", start_page, true,
     nullptr},
    {"neither_pattern", "window:webview_probe", "other", "x", start_page, true,
     "Command window:webview_probe not allowed by ACL"},

    // Remote grants serve non-local pages whose address matches.
    {"remote_matching", "window:remote_probe", "main", "main", "https://app.example.com/x", false,
     nullptr},
    {"remote_other_host", "window:remote_probe", "main", "main", "https://example.org/x", false,
     "Command window:remote_probe not allowed by ACL"},
    {"remote_grant_local_page", "window:remote_probe", "main", "main", start_page, true,
     "Command window:remote_probe not allowed by ACL"},

    // The deny table wins over a grant.
    {"denied_despite_grant", "menu:denied_probe", "main", "main", start_page, true,
     "Command menu:denied_probe not allowed by ACL"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it, a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Check : public ::testing::TestWithParam<Case> {};

// Each row makes one decision and checks both halves of it: an allowed request carries grants and
// no refusal, a refused one carries a refusal and no grants.
TEST_P(Check, Decides) {
    const Case& c = GetParam();
    const Request request{c.key, c.window, c.webview, c.url, c.local};
    const Decision d = decide(tables(), request);
    if (c.refusal == nullptr) {
        // The streamed text is evaluated only when the assertion fails, so the refusal is not
        // dereferenced for an allowed request.
        ASSERT_TRUE(d.allowed()) << d.refusal->text;
        EXPECT_FALSE(d.grants.empty());
        return;
    }
    // This has to be a fatal assertion, because the lines below dereference the refusal.
    ASSERT_FALSE(d.allowed());
    EXPECT_TRUE(d.grants.empty());
    EXPECT_EQ(d.refusal->text, c.refusal);
    // The kind is derived from the expected text: "Command greet not found" gives not_found, and
    // "Command window: not allowed by ACL" gives not_allowed.
    const bool not_found = std::string(c.refusal).ends_with(" not found");
    EXPECT_EQ(d.refusal->kind, not_found ? Refusal::Kind::not_found : Refusal::Kind::not_allowed);
}

INSTANTIATE_TEST_SUITE_P(Acl, Check, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterised rows are registered under Acl/Check and the plain tests under Check, so the
// two may use different fixture classes despite the shared name.
TEST(Check, GrantsPointIntoTheTables) {
    const auto& t = tables();
    const Decision d =
        decide(t, Request{"process:execute", "main", "main", start_page, /*page_is_local=*/true});
    ASSERT_EQ(d.grants.size(), 1u);
    // Addresses are compared, not values: a decision refers to the grants inside the tables, so
    // the tables must outlive it and stay unchanged while it is in use.
    EXPECT_EQ(d.grants[0], &t.permissions.at("process:execute")[0]);
    EXPECT_EQ(d.grants[0]->scope, 1u);
}

// With the application declaring permissions for its own commands, they are
// checked from local pages as well instead of going to its handler.
TEST(Check, OwnCommandsCheckedWhenApplicationDeclaresThem) {
    Resolved t;
    // With this flag unset, a local request for "greet" is answered with "not found", as the table
    // of cases shows. With it set, the permission table decides.
    t.has_app_acl = true;
    t.permissions["greet"] = {Grant{Context::local(), {"main"}, {}, {}}};
    EXPECT_TRUE(decide(t, Request{"greet", "main", "main", start_page, true}).allowed());
    // A command that has no entry is now refused as not allowed instead of not found.
    const Decision other = decide(t, Request{"other", "main", "main", start_page, true});
    ASSERT_FALSE(other.allowed());
    EXPECT_EQ(other.refusal->text, "Command other not allowed by ACL");
}

TEST(ScopeRead, GrantScopesThenAreaGlobalScope) {
    // A separate copy, since this test adds global scopes and the shared tables must stay as the
    // other tests expect them.
    Resolved t = wf::launcher::build_permissions().value();
    t.global_scopes["process"].allowed.push_back({{"name", "global"}});
    t.global_scopes["process"].denied.push_back({{"name", "nope"}});
    // Belongs to another area, so it must not turn up in the values read for a process command.
    // The exact sizes checked below would reveal it.
    t.global_scopes["window"].allowed.push_back({{"name", "unrelated"}});

    const Decision exec = decide(t, Request{"process:execute", "main", "main", start_page, true});
    ASSERT_TRUE(exec.allowed());
    const ScopeValues values = read_scopes(t, "process:execute", exec.grants);
    // The grant's own scope gives one value and the area's global scope the other, in that order.
    // The denied list has only the global entry, as the grant's scope denies nothing.
    ASSERT_EQ(values.allowed.size(), 2u);
    EXPECT_EQ(values.allowed[0], (Value{{"name", "server"}, {"sidecar", true}, {"args", true}}));
    EXPECT_EQ(values.allowed[1], (Value{{"name", "global"}}));
    ASSERT_EQ(values.denied.size(), 1u);

    // This grant has no scope number, so what remains is the area's global value alone.
    const Decision spawn = decide(t, Request{"process:spawn", "main", "main", start_page, true});
    ASSERT_TRUE(spawn.allowed());
    const ScopeValues spawn_values = read_scopes(t, "process:spawn", spawn.grants);
    ASSERT_EQ(spawn_values.allowed.size(), 1u);
    EXPECT_EQ(spawn_values.allowed[0], (Value{{"name", "global"}}));
}

TEST(ScopeRead, MissingScopeContributesNothing) {
    Resolved t;
    // The number 42 has no entry in the empty tables. Reading it must yield empty lists rather
    // than fail.
    const Grant dangling{Context::local(), {"main"}, {}, 42};
    const Grant* grants[] = {&dangling};
    const ScopeValues values = read_scopes(t, "process:execute", grants);
    EXPECT_TRUE(values.allowed.empty());
    EXPECT_TRUE(values.denied.empty());
}

struct GlobCase {
    const char* pattern;
    const char* text;
    bool match;
};

// The matcher on its own, for shapes the label cases above do not reach.
TEST(Wildcard, Matches) {
    // Brackets are ordinary characters, so "[ab]" matches only itself. A star also runs across
    // dots and slashes, which lets "a.b" stand for the subdomain, yet the literal ".example.com/"
    // must still follow, and "example.com.evil" lacks it. The row with the long run of "a" has no
    // "b" to end on, which makes a matcher that retries every split of its stars do a great deal
    // of work before it can say no.
    const GlobCase cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything", true},
        {"?", "", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"*main", "xmain", true},
        {"**", "ab", true},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"https://*.example.com/*", "https://a.b.example.com/p?q", true},
        {"https://*.example.com/*", "https://example.com.evil/x", false},
        {"[ab]", "a", false},
        {"[ab]", "[ab]", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    }
}

} // namespace

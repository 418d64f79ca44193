// The process facility's run and open rules, fed with the scope values the
// check produces for the launcher's own tables.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "shell/acl/acl.hpp"
#include "shell/acl/rules.hpp"
#include "src/definition/permissions.hpp"

namespace {

using namespace wf::shell::acl;

// Empty when the rule lets the request go ahead, else its refusal.
using RuleError = std::optional<std::string>;
RuleError refusal(const wf::Status& status) {
    return status ? RuleError() : RuleError(status.error().message);
}

const std::vector<std::string> companions = {"binaries/server"};

ScopeValues launcher_scope(const char* key) {
    static const Resolved tables = wf::launcher::build_permissions().value();
    const Decision d = decide(
        tables, Request{key, "main", "main", "wrenfold://localhost/", /*page_is_local=*/true});
    EXPECT_TRUE(d.allowed()) << key;
    return read_scopes(tables, key, d.grants);
}

ScopeValues scope_of(std::vector<Value> allowed, std::vector<Value> denied = {}) {
    return ScopeValues{std::move(allowed), std::move(denied)};
}

struct RunCase {
    const char* name;
    ScopeValues scope;
    const char* program;
    bool sidecar;
    std::vector<std::string> args;
    const char* error; // nullptr: allowed; else a fragment of the refusal
};

TEST(RunRule, Table) {
    const ScopeValues execute = launcher_scope("process:execute");
    const ScopeValues spawn = launcher_scope("process:spawn");
    const ScopeValues sidecar_entry =
        scope_of({{{"name", "binaries/server"}, {"sidecar", true}, {"args", true}}});
    const ScopeValues exe_entry = scope_of({{{"name", "binaries/server.exe"}, {"sidecar", true}}});
    const ScopeValues plain_entry = scope_of({{{"name", "ls"}, {"sidecar", false}}});

    const RunCase cases[] = {
        // The launcher's own scope: one entry "server", sidecar only.
        {"execute_bare_server", execute, "server", true, {}, "not a companion executable"},
        {"execute_listed_name", execute, "binaries/server", true, {}, "no program entry"},
        {"execute_listed_name_exe", execute, "binaries/server.exe", true, {}, "no program entry"},
        {"execute_plain_server", execute, "server", false, {}, "admits only companion"},
        {"spawn_bare_server", spawn, "server", true, {}, "not a companion executable"},
        {"spawn_listed_name", spawn, "binaries/server", true, {}, "no program entry"},
        {"spawn_plain_server", spawn, "server", false, {}, "no program entry"},
        {"spawn_plain_shell", spawn, "sh", false, {"-c", "id"}, "no program entry"},

        // Scopes that do admit something.
        {"sidecar_with_args", sidecar_entry, "binaries/server", true, {"--port", "1"}, nullptr},
        {"sidecar_case_counts", sidecar_entry, "Binaries/server", true, {}, "not a companion"},
        {"sidecar_name_is_exact",
         sidecar_entry,
         "binaries/server.exe",
         true,
         {},
         "no program entry"},
        {"exe_stripped_for_list_only", exe_entry, "binaries/server.exe", true, {}, nullptr},
        {"exe_stripped_once", exe_entry, "binaries/server.exe.exe", true, {}, "not a companion"},
        {"exe_suffix_case_counts", exe_entry, "binaries/server.EXE", true, {}, "not a companion"},
        {"no_args_entry_refuses_args",
         exe_entry,
         "binaries/server.exe",
         true,
         {"x"},
         "allows no arguments"},
        {"plain_entry", plain_entry, "ls", false, {}, nullptr},
        {"plain_entry_as_sidecar", plain_entry, "ls", true, {}, "not a companion"},
        {"plain_entry_no_traversal", plain_entry, "/bin/ls", false, {}, "no program entry"},
        {"empty_program", plain_entry, "", false, {}, "no program entry"},

        // Only the boolean true counts; other values are not entries.
        {"sidecar_as_text",
         scope_of({{{"name", "binaries/server"}, {"sidecar", "true"}}}),
         "binaries/server",
         true,
         {},
         "admits only plain"},
        {"not_entries",
         scope_of({Value("binaries/server"),
                   Value::array({"binaries/server"}),
                   {{"name", 1}, {"sidecar", true}},
                   Value(nullptr)}),
         "binaries/server",
         true,
         {},
         "no program entry"},
        {"denied_wins",
         scope_of({{{"name", "ls"}, {"sidecar", false}}}, {{{"name", "ls"}}}),
         "ls",
         false,
         {},
         "denied"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RuleError error =
            refusal(check_run(RunRequest{c.program, c.sidecar, c.args}, c.scope, companions));
        if (c.error == nullptr) {
            EXPECT_FALSE(error.has_value()) << *error;
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        }
    }
}

struct OpenCase {
    std::string target;
    bool allowed;
};

TEST(OpenRule, Table) {
    const std::string long_ok = "https://example.com/" + std::string(max_open_target - 20, 'a');
    const OpenCase cases[] = {
        {"mailto:ab", true},
        {"mailto:a@b.c", true},
        {"mailto:a", false}, // the tail ".+" needs a character after the word
        {"tel:12", true},
        {"tel:1", false},
        {"tel:+4412", false}, // '+' is not a word character
        {"https://x.y", true},
        {"http://127.0.0.1:5000/", true},
        {"https://", false},
        {"https://x", false},
        {"HTTPS://x.y", false},
        {" https://x.y", false},
        {"https://\xC3\xA4.de", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://x.y", false},
        {"", false},
        {"https://x.y\n--flag", false},
        {std::string("https://x.y\0z", 13), false},
        {"https://x.y\x7f", false},
        {long_ok, true},
        {long_ok + "b", false},
        {std::string(1 << 20, 'a'), false},
        {"https://x" + std::string(1 << 20, 'a'), false},
    };
    const std::regex full(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    for (const OpenCase& c : cases) {
        const auto shown = c.target.substr(0, 40);
        const RuleError error = refusal(check_open(c.target));
        EXPECT_EQ(!error.has_value(), c.allowed) << shown << ": " << error.value_or("");
        // Matching only a prefix must agree with the whole pattern on the
        // whole target wherever std::regex can take the whole target.
        const bool plain =
            c.target.size() <= 2048 &&
            c.target.find_first_of(std::string("\0\n\r\x7f", 4)) == std::string::npos;
        if (plain) {
            EXPECT_EQ(!error.has_value(), std::regex_search(c.target, full)) << shown;
        }
    }
}

} // namespace

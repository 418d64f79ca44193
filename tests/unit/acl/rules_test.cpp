// The process facility's run and open rules, fed with the scope values the
// check produces for the launcher's own tables.
#include <gtest/gtest.h>

#include <algorithm>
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
        // Characters that hide or reorder text, and their neighbours that do not.
        {"https://x.y/\xC2\x80", false},             // U+0080, first C1 control
        {"https://x.y/\xC2\x9F", false},             // U+009F, last C1 control
        {"https://x.y/\xC2\xA0", true},              // U+00A0
        {"https://x.y/\xE2\x80\xAA", false},         // U+202A
        {"https://x.y/a\xE2\x80\xAEgpj.exe", false}, // U+202E
        {"https://x.y/\xE2\x80\xAF", true},          // U+202F
        {"https://x.y/\xE2\x80\xA7", true},          // U+2027
        {"https://x.y/\xE2\x80\xA8", false},         // U+2028
        {"https://x.y/\xE2\x80\xA9", false},         // U+2029
        {"https://x.y/\xE2\x81\xA5", true},          // U+2065
        {"https://x.y/\xE2\x81\xA6", false},         // U+2066
        {"https://x.y/\xE2\x81\xA9", false},         // U+2069
        {"https://x.y/\xE2\x81\xAA", true},          // U+206A
        {"https://x.y/\xC3\xA4", true},
        {"https://x.y/\xF0\x9F\x98\x80", true},
        // Bytes that are not UTF-8.
        {"https://x.y/\xC3", false},             // cut short
        {"https://x.y/\x80", false},             // continuation without a lead
        {"https://x.y/\xC0\xAE", false},         // overlong '.'
        {"https://x.y/\xE0\x82\xA8", false},     // overlong U+00A8
        {"https://x.y/\xED\xA0\x80", false},     // surrogate
        {"https://x.y/\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"https://x.y/\xFF", false},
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
            c.target.size() <= 2048 && std::all_of(c.target.begin(), c.target.end(),
                                                   [](char ch) { return ch >= 0x20 && ch < 0x7F; });
        if (plain) {
            EXPECT_EQ(!error.has_value(), std::regex_search(c.target, full)) << shown;
        }
    }
}

} // namespace

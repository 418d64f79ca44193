// The process facility's run and open rules, fed with the scope values the
// check produces for the launcher's own tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
template <typename T>
RuleError refusal(const wf::Result<T>& result) {
    return result ? RuleError() : RuleError(result.error().message);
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
        {"https://x.y/\xE2\x81\xAA", false},         // U+206A, a format character too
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

// UTF-8 of one code point, raw or as uppercase or lowercase percent escapes.
std::string utf8(char32_t cp) {
    std::string out;
    const auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6)), put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12)), put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18)), put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string escaped(std::string_view bytes, bool lower) {
    std::string out;
    for (char c : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, lower ? "%%%02x" : "%%%02X", static_cast<unsigned char>(c));
        out += buf;
    }
    return out;
}

// The first and last code point of every range of General Category Cf in
// Unicode 14.0.0 and their neighbours on either side, with Python's
// unicodedata category and name. The neighbours pass unless they are refused
// for a reason of their own (U+2029, a paragraph separator).
struct CodePointCase {
    char32_t cp;
    bool refused;
};
constexpr CodePointCase format_boundaries[] = {
    {0x00AC, false},  // Sm NOT SIGN
    {0x00AD, true},   // Cf SOFT HYPHEN
    {0x00AE, false},  // So REGISTERED SIGN
    {0x05FF, false},  // Cn <unassigned>
    {0x0600, true},   // Cf ARABIC NUMBER SIGN
    {0x0605, true},   // Cf ARABIC NUMBER MARK ABOVE
    {0x0606, false},  // Sm ARABIC-INDIC CUBE ROOT
    {0x061B, false},  // Po ARABIC SEMICOLON
    {0x061C, true},   // Cf ARABIC LETTER MARK
    {0x061D, false},  // Po ARABIC END OF TEXT MARK
    {0x06DC, false},  // Mn ARABIC SMALL HIGH SEEN
    {0x06DD, true},   // Cf ARABIC END OF AYAH
    {0x06DE, false},  // So ARABIC START OF RUB EL HIZB
    {0x070E, false},  // Cn <unassigned>
    {0x070F, true},   // Cf SYRIAC ABBREVIATION MARK
    {0x0710, false},  // Lo SYRIAC LETTER ALAPH
    {0x088F, false},  // Cn <unassigned>
    {0x0890, true},   // Cf ARABIC POUND MARK ABOVE
    {0x0891, true},   // Cf ARABIC PIASTRE MARK ABOVE
    {0x0892, false},  // Cn <unassigned>
    {0x08E1, false},  // Mn ARABIC SMALL HIGH SIGN SAFHA
    {0x08E2, true},   // Cf ARABIC DISPUTED END OF AYAH
    {0x08E3, false},  // Mn ARABIC TURNED DAMMA BELOW
    {0x180D, false},  // Mn MONGOLIAN FREE VARIATION SELECTOR THREE
    {0x180E, true},   // Cf MONGOLIAN VOWEL SEPARATOR
    {0x180F, false},  // Mn MONGOLIAN FREE VARIATION SELECTOR FOUR
    {0x200A, false},  // Zs HAIR SPACE
    {0x200B, true},   // Cf ZERO WIDTH SPACE
    {0x200C, true},   // Cf ZERO WIDTH NON-JOINER
    {0x200D, true},   // Cf ZERO WIDTH JOINER
    {0x200E, true},   // Cf LEFT-TO-RIGHT MARK
    {0x200F, true},   // Cf RIGHT-TO-LEFT MARK
    {0x2010, false},  // Pd HYPHEN
    {0x2029, true},   // Zp PARAGRAPH SEPARATOR
    {0x202A, true},   // Cf LEFT-TO-RIGHT EMBEDDING
    {0x202E, true},   // Cf RIGHT-TO-LEFT OVERRIDE
    {0x202F, false},  // Zs NARROW NO-BREAK SPACE
    {0x205F, false},  // Zs MEDIUM MATHEMATICAL SPACE
    {0x2060, true},   // Cf WORD JOINER
    {0x2064, true},   // Cf INVISIBLE PLUS
    {0x2065, false},  // Cn <unassigned>
    {0x2066, true},   // Cf LEFT-TO-RIGHT ISOLATE
    {0x206A, true},   // Cf INHIBIT SYMMETRIC SWAPPING
    {0x206F, true},   // Cf NOMINAL DIGIT SHAPES
    {0x2070, false},  // No SUPERSCRIPT ZERO
    {0xFEFE, false},  // Cn <unassigned>
    {0xFEFF, true},   // Cf ZERO WIDTH NO-BREAK SPACE
    {0xFF00, false},  // Cn <unassigned>
    {0xFFF8, false},  // Cn <unassigned>
    {0xFFF9, true},   // Cf INTERLINEAR ANNOTATION ANCHOR
    {0xFFFB, true},   // Cf INTERLINEAR ANNOTATION TERMINATOR
    {0xFFFC, false},  // So OBJECT REPLACEMENT CHARACTER
    {0x110BC, false}, // Po KAITHI ENUMERATION SIGN
    {0x110BD, true},  // Cf KAITHI NUMBER SIGN
    {0x110BE, false}, // Po KAITHI SECTION MARK
    {0x110CC, false}, // Cn <unassigned>
    {0x110CD, true},  // Cf KAITHI NUMBER SIGN ABOVE
    {0x110CE, false}, // Cn <unassigned>
    {0x1342F, false}, // Cn <unassigned>
    {0x13430, true},  // Cf EGYPTIAN HIEROGLYPH VERTICAL JOINER
    {0x13438, true},  // Cf EGYPTIAN HIEROGLYPH END SEGMENT
    {0x13439, false}, // Cn <unassigned>
    {0x1BC9F, false}, // Po DUPLOYAN PUNCTUATION CHINOOK FULL STOP
    {0x1BCA0, true},  // Cf SHORTHAND FORMAT LETTER OVERLAP
    {0x1BCA3, true},  // Cf SHORTHAND FORMAT UP STEP
    {0x1BCA4, false}, // Cn <unassigned>
    {0x1D172, false}, // Mc MUSICAL SYMBOL COMBINING FLAG-5
    {0x1D173, true},  // Cf MUSICAL SYMBOL BEGIN BEAM
    {0x1D17A, true},  // Cf MUSICAL SYMBOL END PHRASE
    {0x1D17B, false}, // Mn MUSICAL SYMBOL COMBINING ACCENT
    {0xE0000, false}, // Cn <unassigned>
    {0xE0001, true},  // Cf LANGUAGE TAG
    {0xE0002, false}, // Cn <unassigned>
    {0xE001F, false}, // Cn <unassigned>
    {0xE0020, true},  // Cf TAG SPACE
    {0xE0041, true},  // Cf TAG LATIN CAPITAL LETTER A
    {0xE007F, true},  // Cf CANCEL TAG
    {0xE0080, false}, // Cn <unassigned>
};

// Every place a character can hide: after the scheme's word characters, in
// the host, the path and the query of each scheme the rule admits. In a host
// a neighbour may also be refused by the domain name rules, in their words.
TEST(OpenRule, FormatCharacterBoundaries) {
    struct Place {
        const char* before;
        const char* after;
        bool host;
    };
    const Place places[] = {
        {"https://ex", "ample.com/", true},
        {"http://127.0.0.1:5000/a", "b", false},
        {"mailto:ab", "@x.y", false},
        {"mailto:a@b.c?subject=", "x", false},
        {"tel:12", "34", false},
    };
    for (const CodePointCase& c : format_boundaries) {
        const std::string raw = utf8(c.cp);
        for (const Place& place : places) {
            for (const std::string& spelled : {raw, escaped(raw, false), escaped(raw, true)}) {
                const std::string target = place.before + spelled + place.after;
                const RuleError error = refusal(check_open(target));
                char shown[16];
                std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(c.cp));
                if (c.refused) {
                    ASSERT_TRUE(error.has_value()) << shown << " in " << place.before << "...";
                    EXPECT_NE(error->find(shown), std::string::npos) << *error;
                } else if (!place.host) {
                    EXPECT_FALSE(error.has_value()) << shown << " in " << place.before << "...";
                } else if (error) {
                    EXPECT_NE(error->find("domain name"), std::string::npos) << *error;
                }
            }
        }
    }
}

// Escapes that decode to something harmless, or to no UTF-8 at all, leave a
// lawful address lawful; mail bodies lawfully hold line breaks.
TEST(OpenRule, EscapesOfLawfulAddresses) {
    const char* lawful[] = {
        "https://example.com/caf%C3%A9",
        "https://x.y/%FF%FE",   // bytes of another encoding
        "https://x.y/%E2%80",   // a cut-short sequence
        "https://x.y/100%",     // a '%' that escapes nothing
        "https://x.y/%E2%80%8", // nor does this one
        "https://x.y/%2Fetc",
        "mailto:a@b.c?subject=Hello%20World&body=line1%0D%0Aline2",
        "tel:12%2034",
    };
    for (const char* target : lawful) {
        const RuleError error = refusal(check_open(target));
        EXPECT_FALSE(error) << target << ": " << *error;
    }
}

struct MailCase {
    const char* target;
    bool allowed;
};

TEST(OpenRule, MailAttachmentFields) {
    const MailCase cases[] = {
        {"mailto:?attach=/etc/passwd", false}, // no word character after "mailto:"
        {"mailto:?to=a@b.c", false},
        {"mailto:a@b.c?attach=/etc/passwd", false},
        {"mailto:a@b.c?attachment=/etc/passwd", false},
        {"mailto:a@b.c?subject=hi&Attachment=/etc/passwd", false},
        {"mailto:a@b.c?subject=hi&ATTACH=C:\\Users\\me\\key.pem", false},
        {"mailto:a@b.c?%61ttach=/etc/passwd", false},
        {"mailto:a@b.c?%41TTACHMENT=/etc/passwd", false},
        {"mailto:a@b.c?att%61%63%68=/etc/passwd", false},
        {"mailto:a@b.c?%2561ttach=/etc/passwd", false}, // escaped twice
        {"mailto:a@b.c?%25252525252561ttach=x", false}, // more than any program decodes
        {"mailto:a@b.c?%20attach=/etc/passwd", false},
        {"mailto:a@b.c?attach", false},
        {"mailto:a@b.c?attachments=/etc/passwd", false},
        {"mailto:a@b.c?subject=x;attach=/etc/passwd", false},
        {"mailto:a@b.c?subject=x?attach=/etc/passwd", false},
        {"mailto:a@b.c?subject=hi&&attach=/etc/passwd", false},
        // No '?' before the field, or a blank spelled '+' before its name.
        {"mailto:a@b&attach=/etc/passwd", false},
        {"mailto:a@b;attach=/etc/passwd", false},
        {"mailto:a@b?+attach=/etc/passwd", false},
        {"mailto:a@b?++%20Attach=/etc/passwd", false},
        {"mailto:a@b%3Fattach=/etc/passwd", false},     // a '?' that decodes
        {"mailto:a@b?x=1%26attach=/etc/passwd", false}, // an '&' that decodes
        {"mailto:attach=/etc/passwd", false},
        // Lawful: the word in an address or a value, other fields, other schemes.
        {"mailto:attach@b.c", true},
        {"mailto:a@b.c?subject=attach%20this&body=attachment=none", true},
        {"mailto:a@b.c?subject=%61ttach", true},
        {"mailto:a@b.c?cc=d@e.f&bcc=g@h.i&subject=x&body=y", true},
        {"mailto:a@b.c?", true},
        {"mailto:a@b.c?attac=x", true},
        {"https://x.y/?attach=/etc/passwd", true},
        {"tel:12?attach=x", true},
    };
    for (const MailCase& c : cases) {
        const RuleError error = refusal(check_open(c.target));
        EXPECT_EQ(!error.has_value(), c.allowed) << c.target << ": " << error.value_or("");
    }
}

// What the system handler is given: the address in ASCII, the host as
// punycode, or a refusal.
struct HandedCase {
    const char* target;
    const char* handed; // nullptr: refused
};

TEST(OpenRule, HandsOverAscii) {
    const HandedCase cases[] = {
        {"https://example.com/", "https://example.com/"},
        {"https://Example.COM", "https://example.com/"},
        {"http://127.0.0.1:5000/", "http://127.0.0.1:5000/"},
        // A host in another script that looks like a Latin one (Cyrillic U+0430).
        {"https://ex\xD0\xB0mple.com/", "https://xn--exmple-4nf.com/"},
        {"https://ex%D0%B0mple.com/", "https://xn--exmple-4nf.com/"},
        {"https://ex\xD0\xB0mple.com:8443/a?b#c", "https://xn--exmple-4nf.com:8443/a?b#c"},
        {"https://b\xC3\xBC"
         "cher.example/",
         "https://xn--bcher-kva.example/"},
        {"https://B\xC3\x9C"
         "cher.example/",
         "https://xn--bcher-kva.example/"}, // mapped to lower case
        {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
        {"https://xn--a.example/", nullptr},          // punycode that decodes to nothing lawful
        {"https://ex\xE3\x80\x80mple.com/", nullptr}, // U+3000 in a host maps to a space
        {"https://x\xC3\xA9.example.\xD0\xB0/", "https://xn--x-bga.example.xn--80a/"},
        {"https://x\xEF\xBF\xBD.example/", nullptr}, // U+FFFD, which no domain name holds
        // Outside the host every character not in ASCII is percent-encoded.
        {"https://x.y/a\xE3\x80\x80"
         "b",
         "https://x.y/a%E3%80%80b"},
        {"https://x.y/?q=\xC3\xA4#\xC3\xA4", "https://x.y/?q=%C3%A4#%C3%A4"},
        {"https://x.y/\xC2\xA0", "https://x.y/%C2%A0"},
        {"mailto:a@b.c?subject=\xC3\xA4", "mailto:a@b.c?subject=%C3%A4"},
        {"tel:12\xE3\x80\x80", "tel:12%E3%80%80"},
        {"mailto:a@b.c?subject=two words", "mailto:a@b.c?subject=two%20words"},
        // A user name or password before the host makes the address read as another.
        {"https://example.com@evil.example/", nullptr},
        {"https://user:pass@example.com/", nullptr},
        {"https://example.com:443@evil.example/", nullptr},
        {"https://example.com%40evil.example/", nullptr}, // an '@' in the host itself
        {"https://example.com\\@evil.example/", "https://example.com/@evil.example/"},
        {"https://x.y/path@evil.example", "https://x.y/path@evil.example"},
        {"https://x.y/?a=b@c", "https://x.y/?a=b@c"},
        // What the browser's parser refuses, the handler never gets.
        {"https://ab cd/", nullptr},
        {"https://x.y:99999/", nullptr},
    };
    for (const HandedCase& c : cases) {
        const auto result = check_open(c.target);
        if (c.handed == nullptr) {
            EXPECT_FALSE(result) << c.target << " handed as " << (result ? *result : "");
        } else {
            ASSERT_TRUE(result) << c.target << ": " << result.error().message;
            EXPECT_EQ(*result, c.handed) << c.target;
        }
    }
}

} // namespace

#include "shell/acl/rules.hpp"

#include <algorithm>
#include <cstdio>
#include <regex>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "shell/acl/format_characters.hpp"
#include "url/url.hpp"

namespace wf::shell::acl {

namespace {

std::string quoted(std::string_view s) {
    std::string out = "\"";
    out += s;
    out += '"';
    return out;
}

bool is_companion(std::string_view program, std::span<const std::string> companions) {
    constexpr std::string_view exe = ".exe";
    const bool has_exe = program.size() >= exe.size() && program.ends_with(exe);
    const auto bare = has_exe ? program.substr(0, program.size() - exe.size()) : program;
    return std::any_of(companions.begin(), companions.end(), [&](const std::string& c) {
        return c == program || (has_exe && c == bare);
    });
}

// The facility's default rule for targets. It is anchored at the start and
// its tail ".+" needs a single character, so whether it matches is decided
// within the first few bytes: scheme (at most 8), one word character, one
// more character. Matching only that prefix keeps std::regex, which recurses
// once per character it consumes, from exhausting the stack on long targets
// (a 5,000-byte address already overflows a 1 MiB thread stack).
const std::regex& open_pattern() {
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)",
                                    std::regex::ECMAScript | std::regex::optimize);
    return pattern;
}
constexpr std::size_t open_decisive_prefix = 16;

bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Characters that render as nothing or reorder the text around them, so that
// an address can be made to look like another one: the C1 controls, every
// format character (bidirectional marks, embeddings, overrides and isolates,
// the zero-width characters, the soft hyphen, the tag characters, ...), and
// the line and paragraph separators.
bool is_deceptive(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || is_format_character(cp) || cp == 0x2028 || cp == 0x2029;
}

std::string code_point_name(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// What is wrong with the characters of `target` beyond raw controls, if
// anything.
Status check_characters(std::string_view target) {
    for (std::size_t i = 0; i < target.size();) {
        const std::size_t at = i;
        const auto cp = next_code_point(target, i);
        if (!cp) {
            return Error{"target is not valid UTF-8 (at byte " + std::to_string(at) + ")"};
        }
        if (is_deceptive(*cp)) {
            return Error{"target contains the invisible or reordering character " +
                         code_point_name(*cp)};
        }
    }
    return ok();
}

// The same characters spelled as percent escapes, which browsers and mail
// programs decode before they show the address (the host, the path, a mail
// subject). Escapes may spell bytes of another encoding, or controls that a
// mail body lawfully holds (%0D%0A): only the deceptive characters among
// what decodes as UTF-8 are refused.
Status check_escaped_characters(std::string_view target) {
    if (target.find('%') == std::string_view::npos) {
        return ok();
    }
    const std::string decoded = url::percent_decode(target);
    for (std::size_t i = 0; i < decoded.size();) {
        const auto cp = next_code_point(decoded, i);
        if (!cp) {
            ++i;
        } else if (is_deceptive(*cp)) {
            return Error{"target contains the percent-encoded invisible or reordering character " +
                         code_point_name(*cp)};
        }
    }
    return ok();
}

// Decodings of one header field name past which no mail program goes; a name
// still changing after them is refused rather than decoded further.
constexpr int max_name_decodings = 4;

// Some mail programs attach the local file that an "attach" or "attachment"
// header field of a mailto: address names, so that a page could mail the
// user's files away. Such fields are refused under any spelling the
// programs accept: percent-escaped, in any case, with blanks around, and
// split at '&' as well as at the ';' and second '?' that lenient parsers
// take for separators.
Status check_mail_fields(std::string_view target) {
    constexpr std::string_view scheme = "mailto:";
    if (!target.starts_with(scheme)) {
        return ok();
    }
    const auto query = target.find('?');
    if (query == std::string_view::npos) {
        return ok();
    }
    std::string_view fields = target.substr(query + 1);
    while (true) {
        const auto end = fields.find_first_of("&;?");
        const std::string_view field = fields.substr(0, end);
        std::string name(field.substr(0, field.find('=')));
        for (int n = 0; name.find('%') != std::string::npos; ++n) {
            if (n == max_name_decodings) {
                return Error{"target has a mail header field name that is percent-encoded "
                             "more times than mail programs decode"};
            }
            std::string once = url::percent_decode(name);
            if (once == name) {
                break;
            }
            name = std::move(once);
        }
        constexpr std::string_view blanks = " \t\r\n\f\v";
        const auto first = name.find_first_not_of(blanks);
        name = first == std::string::npos ? std::string() : name.substr(first);
        std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
        if (name.starts_with("attach")) {
            return Error{"target is a mailto: address with an attachment header field; mail "
                         "programs would attach local files from it"};
        }
        if (end == std::string_view::npos) {
            return ok();
        }
        fields.remove_prefix(end + 1);
    }
}

} // namespace

std::optional<ProgramEntry> read_program_entry(const Value& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto name = value.find("name");
    if (name == value.end() || !name->is_string()) {
        return std::nullopt;
    }
    ProgramEntry entry;
    entry.name = name->get<std::string>();
    const auto sidecar = value.find("sidecar");
    entry.sidecar = sidecar != value.end() && sidecar->is_boolean() && sidecar->get<bool>();
    const auto args = value.find("args");
    entry.args = args != value.end() && args->is_boolean() && args->get<bool>();
    return entry;
}

Status check_run(const RunRequest& request, const ScopeValues& scope,
                 std::span<const std::string> companions) {
    const auto program = request.program;
    if (request.sidecar && !is_companion(program, companions)) {
        return Error{"program " + quoted(program) +
                     " is not a companion executable of this package"};
    }
    for (const Value& value : scope.denied) {
        const auto entry = read_program_entry(value);
        if (entry && entry->name == program) {
            return Error{"program " + quoted(program) + " is denied by the command's scope"};
        }
    }

    bool named = false;
    bool kind_admitted = false;
    for (const Value& value : scope.allowed) {
        const auto entry = read_program_entry(value);
        if (!entry || entry->name != program) {
            continue;
        }
        named = true;
        if (entry->sidecar != request.sidecar) {
            continue;
        }
        kind_admitted = true;
        if (entry->args || request.args.empty()) {
            return ok();
        }
    }
    if (!named) {
        return Error{"no program entry in the command's scope is named " + quoted(program)};
    }
    if (!kind_admitted) {
        return Error{request.sidecar
                         ? "the program entry " + quoted(program) + " admits only plain programs"
                         : "the program entry " + quoted(program) +
                               " admits only companion executables"};
    }
    return Error{"the program entry " + quoted(program) + " allows no arguments"};
}

Status check_open(std::string_view target) {
    if (target.size() > max_open_target) {
        return Error{"target is " + std::to_string(target.size()) + " bytes long; at most " +
                     std::to_string(max_open_target) + " can be opened"};
    }
    // Raw control characters never occur in a well-formed address; passed on
    // they can split the command line or the handler's arguments.
    if (has_control(target)) {
        return Error{"target contains control characters"};
    }
    if (auto characters = check_characters(target); !characters) {
        return characters;
    }
    if (auto escaped = check_escaped_characters(target); !escaped) {
        return escaped;
    }
    const std::string prefix(target.substr(0, open_decisive_prefix));
    if (!std::regex_search(prefix, open_pattern())) {
        return Error{"target is not a mailto:, tel:, http: or https: address"};
    }
    return check_mail_fields(target);
}

} // namespace wf::shell::acl

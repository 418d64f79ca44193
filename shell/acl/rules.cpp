#include "shell/acl/rules.hpp"

#include <algorithm>
#include <cstdio>
#include <regex>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "shell/acl/domain_to_ascii.hpp"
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

// Decodings of a mailto: address past which no mail program goes; one still
// changing after them is refused rather than decoded further.
constexpr int max_name_decodings = 4;

// Whether one piece of a mailto: address, "name=value" or a bare name, names
// an attachment header field. '+' counts as a blank, as in a form's query.
// An address ("a@b.c", "attach@b.c") holds an '@', which no field name does.
bool names_attachment(std::string_view piece) {
    std::string name(piece.substr(0, piece.find('=')));
    std::replace(name.begin(), name.end(), '+', ' ');
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = name.find_first_not_of(blanks);
    name = first == std::string::npos ? std::string() : name.substr(first);
    std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
    return name.starts_with("attach") && name.find('@') == std::string::npos;
}

// Some mail programs attach the local file that an "attach" or "attachment"
// header field of a mailto: address names, so that a page could mail the
// user's files away. Such fields are refused wherever they stand and under
// any spelling the programs accept: percent-escaped (the whole address, as
// programs that decode before they split read it), in any case, with blanks
// or '+' before them, and split at '&' as well as at the ';' and '?' that
// lenient parsers take for separators, even where no '?' opened a query.
Status check_mail_fields(std::string_view target) {
    constexpr std::string_view scheme = "mailto:";
    if (!target.starts_with(scheme)) {
        return ok();
    }
    std::string text(target.substr(scheme.size()));
    for (int decodings = 0;; ++decodings) {
        std::string_view fields = text;
        while (true) {
            const auto end = fields.find_first_of("&;?");
            if (names_attachment(fields.substr(0, end))) {
                return Error{"target is a mailto: address with an attachment header field; mail "
                             "programs would attach local files from it"};
            }
            if (end == std::string_view::npos) {
                break;
            }
            fields.remove_prefix(end + 1);
        }
        std::string once = url::percent_decode(text);
        if (once == text) {
            return ok();
        }
        if (decodings == max_name_decodings) {
            return Error{"target is a mailto: address that is percent-encoded more times than "
                         "mail programs decode"};
        }
        text = std::move(once);
    }
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A mailto: or tel: address as its handler gets it: every byte outside ASCII
// percent-encoded, as in a URL's path, and the space too, which no address
// holds raw and which would split it on a command line.
std::string escape_for_handler(std::string_view target) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u > 0x20 && u < 0x80) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 0xF]);
        }
    }
    return out;
}

// Whether UTF-8 text holds a space separator (General Category Zs).
bool has_space_separator(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto cp = next_code_point(text, i);
        if (!cp) {
            ++i; // not UTF-8: the mapping refuses it
            continue;
        }
        if (*cp == 0x20 || *cp == 0xA0 || *cp == 0x1680 || (*cp >= 0x2000 && *cp <= 0x200A) ||
            *cp == 0x202F || *cp == 0x205F || *cp == 0x3000) {
            return true;
        }
    }
    return false;
}

// Whether a host needs the IDNA mapping before a handler may see it: text
// outside ASCII, or a punycode label (which our URL parser cannot check).
bool needs_idna(std::string_view host) {
    if (!is_ascii(host)) {
        return true;
    }
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower.starts_with("xn--") || lower.find(".xn--") != std::string::npos;
}

// An http: or https: address as its handler gets it: the browser's own
// serialization (every character outside ASCII in the path, query and
// fragment percent-encoded), with the host in its ASCII form. An address
// with a user name or password before its host is refused: shown to the user
// "https://example.com@evil.example/" reads as example.com and goes to
// evil.example.
Result<std::string> web_address(std::string_view target) {
    const std::size_t authority_start = target.find("://") + 3; // the pattern saw it
    // Where the parser ends the authority of an http(s) address; '\' too.
    const std::size_t authority_end =
        std::min(target.find_first_of("/\\?#", authority_start), target.size());
    const std::string_view authority =
        target.substr(authority_start, authority_end - authority_start);
    if (authority.find('@') != std::string_view::npos) {
        return Error{"target has a user name or password before its host, which makes the "
                     "address read as another one"};
    }
    const std::size_t port =
        authority.starts_with('[') ? std::string_view::npos : authority.find(':');
    const std::string_view host = authority.substr(0, port);
    // The parser decodes escapes in a host before it reads it, and so do we.
    const std::string decoded = url::percent_decode(host);
    std::string ascii_host;
    std::string address(target);
    if (has_space_separator(decoded)) {
        // The mapping turns U+3000 into a space, and libidn2 then drops it:
        // "ex\u3000mple.com" would reach the handler as "exmple.com".
        return Error{"target's host is not a valid international domain name (it holds a "
                     "space)"};
    }
    if (needs_idna(decoded)) {
        auto mapped = domain_to_ascii(decoded);
        if (!mapped) {
            return Error{"target's host is not a valid international domain name (" +
                         mapped.error().message + ")"};
        }
        ascii_host = std::move(*mapped);
        // Whatever else the parser checks of a host (a numeric last label, its
        // length) it checks here; only its "xn--" labels, which libidn2 has
        // validated, it leaves to IDNA tables that we do not carry.
        auto alone = url::parse("http://" + ascii_host + "/");
        if (!alone && !url::is_unsupported(alone)) {
            return Error{"target's host is not valid: " + alone.error().message};
        }
        // The parser reads the rest around a stand-in host, put back after.
        address = std::string(target.substr(0, authority_start)) + "idna.invalid" +
                  std::string(target.substr(authority_start + host.size()));
    }
    auto parsed = url::parse(address);
    if (!parsed) {
        return Error{"target is not a valid web address: " + parsed.error().message};
    }
    if (!parsed->username().empty() || !parsed->password().empty()) {
        return Error{"target has a user name or password before its host, which makes the "
                     "address read as another one"};
    }
    std::string out(parsed->href());
    if (!ascii_host.empty()) {
        const auto name = parsed->hostname();
        const auto at = static_cast<std::size_t>(name.data() - parsed->href().data());
        out.replace(at, name.size(), ascii_host);
    }
    if (!is_ascii(out)) {
        return Error{"target cannot be written in ASCII"};
    }
    return out;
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

Result<std::string> check_open(std::string_view target) {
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
        return characters.error();
    }
    if (auto escaped = check_escaped_characters(target); !escaped) {
        return escaped.error();
    }
    const std::string prefix(target.substr(0, open_decisive_prefix));
    if (!std::regex_search(prefix, open_pattern())) {
        return Error{"target is not a mailto:, tel:, http: or https: address"};
    }
    if (auto mail = check_mail_fields(target); !mail) {
        return mail.error();
    }
    if (target.starts_with("http")) {
        return web_address(target);
    }
    return escape_for_handler(target);
}

} // namespace wf::shell::acl

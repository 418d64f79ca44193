#include "shell/acl/rules.hpp"

#include <algorithm>
#include <regex>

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
    const std::string prefix(target.substr(0, open_decisive_prefix));
    if (!std::regex_search(prefix, open_pattern())) {
        return Error{"target is not a mailto:, tel:, http: or https: address"};
    }
    return ok();
}

} // namespace wf::shell::acl

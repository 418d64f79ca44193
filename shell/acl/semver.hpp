// A semantic version held in parsed form (major.minor.patch[-pre][+build]).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf::shell {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;   // pre-release identifiers
    std::vector<std::string> build; // build metadata identifiers

    std::string to_string() const;
    bool operator==(const SemVer&) const = default;

    // Strict semantic-version syntax: no leading zeros in numeric parts, no
    // empty identifiers, no surrounding white space. Gives nothing on error.
    static std::optional<SemVer> parse(std::string_view text);
};

} // namespace wf::shell

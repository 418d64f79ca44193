// What a page hears when this platform lacks a feature or a command. Pages
// and tests compare these texts, so they are formed here only.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wf::shell {

// Whether the feature's name takes "is" or "are".
enum class Grammar { singular, plural };

// "<feature> is not supported on this platform" ("are" for a plural name).
inline Error not_supported(std::string_view feature, Grammar grammar = Grammar::singular) {
    return Error{std::string(feature) + (grammar == Grammar::plural ? " are" : " is") +
                 " not supported on this platform"};
}

// "command <key> is not supported on this platform"
inline Error command_not_supported(std::string_view key) {
    return not_supported("command " + std::string(key));
}

} // namespace wf::shell

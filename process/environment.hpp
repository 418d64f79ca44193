// The environment a child starts with.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wf::process {

// Name of a "NAME=value" entry. A leading '=' belongs to the name (Windows
// keeps per-drive folders as "=C:=C:\...").
std::string_view environment_name(std::string_view entry);

// ASCII letters compared without case. Windows treats variable names that
// way, and the launcher wants one rule on every system so that a stray
// lower-case copy of a variable it sets cannot reach the child beside it.
bool same_variable_name(std::string_view a, std::string_view b);

// The inherited entries ("NAME=value") with every variable of `set` added; a
// variable set here replaces each inherited variable, and each earlier set
// one, whose name is the same in any letter case. Inherited entries keep
// their order; set variables follow in the order they were set.
std::vector<std::string>
merge_environment(std::span<const std::string> inherited,
                  std::span<const std::pair<std::string, std::string>> set);

} // namespace wf::process

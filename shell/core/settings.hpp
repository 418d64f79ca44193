// Whether the window shell can honour every security and page setting of an
// application definition. What it applies, it applies where it serves pages
// (assets, page scripts, the toolkit); a setting it cannot honour ends the
// start-up, by name, rather than being carried silently.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/core/definition.hpp"

namespace wf::shell {

// `facilities` names the facilities registered with the shell.
Status check_settings(const AppDefinition& definition,
                      const std::vector<std::string_view>& facilities);

// Whether the switch leaves the shell free to add hashes to script-src.
bool csp_may_add_hashes(const SecuritySettings& security);

} // namespace wf::shell

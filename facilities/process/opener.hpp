// Hands an address to the system's handler (browser, mail or phone program).
#pragma once

#include <string>

#include "base/result.hpp"

namespace wf::process {

// The target has passed the open rule already.
Status open_with_system_handler(const std::string& target);

} // namespace wf::process

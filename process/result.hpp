// The process facility's errors: the launcher's error vocabulary, with the
// system's description where the system refused. Callers (the launcher)
// print the description after their own message, so it has to read well on
// its own.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace wf::process {

using wf::Error;
using wf::Result;

// "No such file or directory (os error 2)": the system's text first, the
// raw code after it for bug reports.
Error os_error(Error::Kind kind, int code);
Error os_error(Error::Kind kind, int code, std::string_view context);

} // namespace wf::process

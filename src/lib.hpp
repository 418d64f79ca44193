#pragma once

#include <functional>

#include "shell/core/definition.hpp"

namespace wf::launcher {

// The program entry: assembles the application and runs it. Does not return:
// the process exits with status 0 when the main window is closed, and ends
// abnormally with a failure report on any failure.
[[noreturn]] void run();

// Runs `build` on the definition thread (8 MiB of stack), waits until that
// thread has ended and returns what it built. Anything `build` throws ends
// the process with the failure report, issued on the definition thread.
shell::AppDefinition generate_definition(const std::function<shell::AppDefinition()>& build);

} // namespace wf::launcher

// The window shell's own page commands (areas app, event, image, menu, path,
// resources, tray, webview, window).
#pragma once

#include "shell/plugin.hpp"

namespace wf::shell {

struct AppCore;

// Runs a command that passed the check. Commands the shell does not provide
// on this platform answer with a clear error.
void run_shell_command(AppCore& core, Invocation call, Responder respond);

} // namespace wf::shell

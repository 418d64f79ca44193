// The window shell's own page commands (areas app, event, image, menu, path,
// resources, tray, webview, window).
#pragma once

#include <string_view>

#include "shell/bridge/bridge.hpp"
#include "shell/core/plugin.hpp"

namespace wf::shell {

struct AppCore;

// Checks one page request against the permissions and runs it, as one of
// these commands or a facility's; `respond` is called exactly once.
void dispatch(AppCore& core, PageRequest request, Responder respond);

// Runs a command that passed the check, on the main thread (it is carried
// there when called from another). Commands the shell does not provide on
// this platform answer "command <key> is not supported on this platform".
// `respond` is called exactly once.
void run_shell_command(AppCore& core, Invocation call, Responder respond);

// The page in this web view is gone: a new document committed, or the web
// view closed. What the old page held (event listeners, resources) goes with
// it. Backends call this on the main thread.
void forget_page_state(AppCore& core, std::string_view webview_label);

// Hands files dragged over a window to the listening pages of that window as
// the events "wrenfold://drag-enter" {paths, position}, "wrenfold://drag-over"
// {position}, "wrenfold://drag-drop" {paths, position} and
// "wrenfold://drag-leave" (no payload); position is {x, y} in physical pixels
// from the web view's top-left corner. Main thread.
void deliver_file_drop(AppCore& core, std::string_view window_label, const FileDrop& drop);

} // namespace wf::shell

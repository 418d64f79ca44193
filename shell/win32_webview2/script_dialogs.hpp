// The host's own alert, confirm, prompt and "leave this page?" dialogs: the
// engine's are titled with the page's address, and its "leave this page?"
// cannot be answered by the host at a session's end.
#pragma once

#include <windows.h>

#include <string>

#include "shell/win32_webview2/engine.hpp"

namespace wf::shell::win32 {

using webview2::ScriptDialogKind;

// Shows a modal dialog owned by `owner` and titled with its title (the
// window's, e.g. "Wrenfold"), with the page's `message` as it is; prompt has
// an edit field holding `default_text`. Returns once the dialog is gone;
// `answer` has been called by then: OK (Leave) with what the edit field
// holds, or cancel (Stay, Escape, the close box). Main thread only.
void run_script_dialog(HWND owner, ScriptDialogKind kind, const std::string& message,
                       const std::string& default_text, webview2::DialogAnswer answer);

// The session ends: every open script dialog is answered at once, without
// waiting for the modal loops that show them to unwind (one of them may be
// below the caller): beforeunload's question as Leave, the others as
// cancel. Then the dialogs close.
void answer_script_dialogs_for_session_end();

} // namespace wf::shell::win32

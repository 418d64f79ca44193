// What the user sees when the web view runtime is missing.
//
// The failure report goes to standard error as always; a GUI program started
// from Explorer has none that anyone sees, so then the same news also comes
// as a message box.
#pragma once

#include <windows.h>

#include <string>

namespace wf::shell::webview2 {

// Where to get the runtime.
inline constexpr const wchar_t* runtime_download_page =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

// The message box text: names the missing runtime and where to get it.
std::wstring missing_runtime_text(const std::wstring& detail);

// True when writes to `handle` end up somewhere: a console, a file, a pipe.
bool output_is_seen(HANDLE handle);

// Shows the message box only when standard error goes nowhere; returns
// whether it did. Blocks until the user closes the box.
bool show_missing_runtime(const std::wstring& detail);

} // namespace wf::shell::webview2

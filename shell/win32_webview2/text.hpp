// UTF-8 <-> UTF-16 for the Win32 backend, and the system's error texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace wf::shell::win32 {

// Invalid UTF-8 becomes U+FFFD: the texts passed here (titles, paths of the
// definition) are the application's own.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// "Access is denied. (os error 5)"
std::string system_message(DWORD code);

} // namespace wf::shell::win32

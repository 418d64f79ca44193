#include <windows.h>

#include <string>

#include "shell/core/fatal.hpp"

namespace wf::shell {

void name_system_thread(std::string_view name) {
    // SetThreadDescription exists from Windows 10 1607 on, and MinGW's
    // import libraries may lack it: look it up at run time, and do without
    // it where it is missing.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel == nullptr ? nullptr
                                 : reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
                                       ::GetProcAddress(kernel, "SetThreadDescription")));
    }();
    if (set_description == nullptr || name.size() > 1024) {
        return;
    }
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(),
                              n);
    }
    (void)set_description(::GetCurrentThread(), wide.c_str());
}

} // namespace wf::shell

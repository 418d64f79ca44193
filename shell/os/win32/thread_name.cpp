#include <windows.h>

#include "shell/core/fatal.hpp"
#include "shell/win32/win32_text.hpp"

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
    if (set_description != nullptr) {
        (void)set_description(::GetCurrentThread(), win32::widen(name).c_str());
    }
}

} // namespace wf::shell

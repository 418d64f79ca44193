#include <windows.h>

#include <shellapi.h>

#include <string>

#include "facilities/process/opener.hpp"

namespace wf::process {

Status open_with_system_handler(const std::string& target) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, target.data(),
                                static_cast<int>(target.size()), nullptr, 0);
    if (n <= 0) {
        return Error{"the address is not valid UTF-8"};
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, target.data(), static_cast<int>(target.size()), wide.data(), n);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        return Error{"failed to open " + target + " (error " + std::to_string(result) + ")"};
    }
    return ok();
}

} // namespace wf::process

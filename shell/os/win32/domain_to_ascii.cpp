#include "shell/acl/domain_to_ascii.hpp"

#include <windows.h>

#include <string>

namespace wf::shell::acl {

Result<std::string> domain_to_ascii(std::string_view host) {
    if (host.empty() || host.size() > 4096) {
        return Error{"the host name is empty or too long"};
    }
    const int size = static_cast<int>(host.size());
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host.data(), size, nullptr, 0);
    if (wide_size <= 0) {
        return Error{"the host name is not UTF-8"};
    }
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host.data(), size, wide.data(), wide_size);
    // The STD3 rules leave only letters, digits and hyphens in a label, so a
    // space, '@' or '/' that a mapping produced is refused.
    wchar_t out[256];
    const int n = IdnToAscii(IDN_USE_STD3_ASCII_RULES, wide.data(), wide_size, out, 256);
    if (n <= 0) {
        return Error{"IdnToAscii failed with error " + std::to_string(GetLastError())};
    }
    std::string ascii;
    for (int i = 0; i < n; ++i) {
        if (out[i] == L'\0' || out[i] > 0x7F) {
            return Error{"IdnToAscii gave a name that is not ASCII"};
        }
        ascii.push_back(static_cast<char>(out[i]));
    }
    return ascii;
}

} // namespace wf::shell::acl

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
    // Wine's IdnToAscii refuses every name under IDN_USE_STD3_ASCII_RULES,
    // so the rule those flags stand for is applied to the answer instead:
    // letters, digits and hyphens in labels, and the dots between them.
    wchar_t out[256];
    const int n = IdnToAscii(0, wide.data(), wide_size, out, 256);
    if (n <= 0) {
        return Error{"IdnToAscii failed with error " + std::to_string(GetLastError())};
    }
    std::string ascii;
    for (int i = 0; i < n; ++i) {
        const wchar_t c = out[i];
        const bool ldh = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                         (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
        if (!ldh) {
            return Error{"string contains a disallowed character"};
        }
        ascii.push_back(static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c));
    }
    // IdnToAscii passes "xn--" labels on unread: one that does not decode is
    // refused here.
    wchar_t back[256];
    if (IdnToUnicode(0, out, n, back, 256) <= 0) {
        return Error{"a punycode label does not decode"};
    }
    return ascii;
}

} // namespace wf::shell::acl

#include "shell/bridge/origin.hpp"

#include <cctype>

namespace wf::shell {

bool is_local_page(std::string_view url) {
    // scheme ":" "//" authority, compared as an origin: scheme and host letters
    // in any case (both are case-insensitive in URLs), and no user information
    // or port.
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon != app_scheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != app_scheme[i]) {
            return false;
        }
    }
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return false;
    }
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.size() != app_host.size()) {
        return false;
    }
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authority[i])) != app_host[i]) {
            return false;
        }
    }
    return true;
}

} // namespace wf::shell

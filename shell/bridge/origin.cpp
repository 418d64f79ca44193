#include "shell/bridge/origin.hpp"

#include <cctype>

namespace wf::shell {
namespace {

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

bool is_local_page(std::string_view app_origin, std::string_view url) {
    const auto origin_split = app_origin.find("://");
    if (origin_split == std::string_view::npos) {
        return false;
    }
    const std::string_view scheme = app_origin.substr(0, origin_split);
    const std::string_view host = app_origin.substr(origin_split + 3);
    // scheme ":" "//" authority, compared as an origin: scheme and host letters
    // in any case (both are case-insensitive in URLs), and no user information
    // or port.
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || !same_letters(url.substr(0, colon), scheme)) {
        return false;
    }
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return false;
    }
    rest.remove_prefix(2);
    return same_letters(rest.substr(0, rest.find_first_of("/?#")), host);
}

bool is_local_sender(std::string_view app_origin, std::string_view origin,
                     const std::vector<std::string>& ancestors) {
    if (origin.empty() || !is_local_page(app_origin, origin)) {
        return false;
    }
    for (const auto& ancestor : ancestors) {
        if (!is_local_page(app_origin, ancestor)) {
            return false;
        }
    }
    return true;
}

std::string origin_of_address(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || url.substr(colon + 1, 2) != "//") {
        return "null";
    }
    std::string origin;
    for (char c : url.substr(0, colon)) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') {
            return "null";
        }
        origin += static_cast<char>(std::tolower(u));
    }
    origin += "://";
    const std::string_view rest = url.substr(colon + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) {
        return "null";
    }
    for (char c : authority) {
        origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return origin;
}

} // namespace wf::shell

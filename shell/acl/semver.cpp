#include "shell/acl/semver.hpp"

#include <charconv>

namespace wf::shell {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// Dot-separated identifiers; numeric pre-release identifiers may not have
// leading zeros, build identifiers may.
std::optional<std::vector<std::string>> parse_idents(std::string_view s, bool numeric_rule) {
    std::vector<std::string> out;
    while (true) {
        auto dot = s.find('.');
        auto part = s.substr(0, dot);
        if (part.empty()) {
            return std::nullopt;
        }
        bool all_digits = true;
        for (char c : part) {
            if (!is_ident_char(c)) {
                return std::nullopt;
            }
            all_digits = all_digits && is_digit(c);
        }
        if (numeric_rule && all_digits && part.size() > 1 && part[0] == '0') {
            return std::nullopt;
        }
        out.emplace_back(part);
        if (dot == std::string_view::npos) {
            return out;
        }
        s.remove_prefix(dot + 1);
    }
}

} // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_idents(text.substr(plus + 1), false);
        if (!build) {
            return std::nullopt;
        }
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = parse_idents(text.substr(dash + 1), true);
        if (!pre) {
            return std::nullopt;
        }
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        auto n = parse_number(text.substr(0, dot));
        if (!n) {
            return std::nullopt;
        }
        *parts[i] = *n;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string s =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) {
        s += (i == 0 ? "-" : ".") + pre[i];
    }
    for (std::size_t i = 0; i < build.size(); ++i) {
        s += (i == 0 ? "+" : ".") + build[i];
    }
    return s;
}

} // namespace wf::shell

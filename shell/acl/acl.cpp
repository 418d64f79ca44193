#include "shell/acl/acl.hpp"

#include <algorithm>
#include <array>

namespace wf::shell::acl {

namespace {

// Areas whose keys always go through the check: the window shell's own nine
// and the process facility's. Their absence from the permission table is a
// refusal, not a missing command.
constexpr std::array<std::string_view, 10> shell_areas = {
    "app", "event", "image", "menu", "path", "process", "resources", "tray", "webview", "window",
};

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Index just past the character starting at i. Invalid sequences advance at
// least one byte, so every loop over text still terminates.
std::size_t next_char(std::string_view text, std::size_t i) {
    ++i;
    while (i < text.size() && is_continuation(text[i])) {
        ++i;
    }
    return i;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return wildcard_match(p, label); });
}

bool context_matches(const Context& context, const Request& request) {
    switch (context.kind) {
    case Context::Kind::local:
        return request.page_is_local;
    case Context::Kind::remote:
        return !request.page_is_local && wildcard_match(context.url_pattern, request.page_url);
    }
    return false;
}

bool grant_matches(const Grant& grant, const Request& request) {
    if (!context_matches(grant.context, request)) {
        return false;
    }
    // A grant aimed at particular web views is tried on the web view first; a
    // window pattern then covers every web view of the window.
    return any_matches(grant.webviews, request.webview_label) ||
           any_matches(grant.windows, request.window_label);
}

void append_scope(ScopeValues& out, const Scope& scope) {
    out.allowed.insert(out.allowed.end(), scope.allowed.begin(), scope.allowed.end());
    out.denied.insert(out.denied.end(), scope.denied.begin(), scope.denied.end());
}

Decision refuse(Refusal::Kind kind, std::string text) {
    Decision d;
    d.refusal = Refusal{kind, std::move(text)};
    return d;
}

} // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Greedy scan that remembers only the last '*': on a mismatch that star
    // takes one more character. Linear memory, no recursion, and at worst
    // pattern x text steps, so hostile addresses cannot blow the stack.
    constexpr std::size_t none = std::string_view::npos;
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = none;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t = next_char(text, t);
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != none) {
            p = star + 1;
            star_text = next_char(text, star_text);
            t = star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::string_view area_of(std::string_view key) {
    const auto colon = key.find(':');
    return colon == std::string_view::npos ? std::string_view{} : key.substr(0, colon);
}

bool is_shell_area(std::string_view key) {
    const auto colon = key.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const auto area = key.substr(0, colon);
    return std::find(shell_areas.begin(), shell_areas.end(), area) != shell_areas.end();
}

Route route(const Resolved& acl, const Request& request) {
    // Commands of the application's own go unchecked only from its own pages,
    // and only when it declares no permissions for them.
    if (is_shell_area(request.key) || !request.page_is_local || acl.has_app_acl) {
        return Route::check;
    }
    return Route::own_handler;
}

std::string not_allowed_text(std::string_view key) {
    std::string text = "Command ";
    text += key;
    text += " not allowed by ACL";
    return text;
}

std::string not_found_text(std::string_view key) {
    std::string text = "Command ";
    text += key;
    text += " not found";
    return text;
}

Decision check(const Resolved& acl, const Request& request) {
    if (acl.denied.find(request.key) != acl.denied.end()) {
        return refuse(Refusal::Kind::not_allowed, not_allowed_text(request.key));
    }
    const auto entry = acl.permissions.find(request.key);
    if (entry == acl.permissions.end()) {
        return refuse(Refusal::Kind::not_allowed, not_allowed_text(request.key));
    }
    Decision d;
    for (const Grant& grant : entry->second) {
        if (grant_matches(grant, request)) {
            d.grants.push_back(&grant);
        }
    }
    if (d.grants.empty()) {
        return refuse(Refusal::Kind::not_allowed, not_allowed_text(request.key));
    }
    return d;
}

Decision decide(const Resolved& acl, const Request& request) {
    if (route(acl, request) == Route::own_handler) {
        return refuse(Refusal::Kind::not_found, not_found_text(request.key));
    }
    return check(acl, request);
}

ScopeValues read_scopes(const Resolved& acl, std::string_view key,
                        std::span<const Grant* const> grants) {
    ScopeValues out;
    for (const Grant* grant : grants) {
        if (grant == nullptr || !grant->scope) {
            continue;
        }
        // A grant naming a scope the store lacks contributes nothing: no
        // values means nothing is allowed, never everything.
        const auto scope = acl.scopes.find(*grant->scope);
        if (scope != acl.scopes.end()) {
            append_scope(out, scope->second);
        }
    }
    const auto global = acl.global_scopes.find(area_of(key));
    if (global != acl.global_scopes.end()) {
        append_scope(out, global->second);
    }
    return out;
}

} // namespace wf::shell::acl

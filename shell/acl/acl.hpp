// Page access control: the resolved permission table that the window shell
// consults for every page request, the scope store attached to grants, and the
// check itself. Everything here is plain data built once with the application
// definition and read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace wf::shell::acl {

// Which pages a grant serves.
struct Context {
    enum class Kind { local, remote };
    Kind kind = Kind::local;
    // For remote grants: a wildcard pattern over the page's address.
    std::string url_pattern;

    static Context local() { return {}; }
    static Context remote(std::string pattern) { return {Kind::remote, std::move(pattern)}; }
    bool operator==(const Context&) const = default;
};

struct Grant {
    Context context;
    std::vector<std::string> windows;  // wildcard patterns over window labels
    std::vector<std::string> webviews; // wildcard patterns over web-view labels
    std::optional<std::uint64_t> scope;
    bool operator==(const Grant&) const = default;
};

// Scope values are JSON values (null, bool, number, string, list, map).
using Value = nlohmann::json;

struct Scope {
    std::vector<Value> allowed;
    std::vector<Value> denied;
};

// Ordered by the bytes of the command key.
using PermissionTable = std::map<std::string, std::vector<Grant>, std::less<>>;
using ScopeStore = std::map<std::uint64_t, Scope>;

struct Resolved {
    PermissionTable permissions;
    PermissionTable denied;
    std::map<std::string, Scope, std::less<>> global_scopes; // by area
    ScopeStore scopes;
    bool has_app_acl = false; // the launcher declares no page commands of its own
};

// ------------------------------------------------------------------ check --

// Glob over labels and page addresses: '*' matches any run, '?' one
// character (a whole UTF-8 sequence), everything else itself, letter case
// counting. A pattern without wildcards is an exact comparison. There is no
// escape and no character class: labels never need them.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The part of a command key before ':', or empty when there is none.
std::string_view area_of(std::string_view key);

// True when the key belongs to one of the window shell's areas or to the
// process facility, whether or not such a command exists.
bool is_shell_area(std::string_view key);

// One page request, as the bridge saw it. The labels come from the shell
// (the window and web view the request arrived on), never from the page.
// page_is_local must be classified from the sending frame's own origin and
// its ancestors' as the engine reports them (a local page framed by another
// origin is not local): the web view's current address runs ahead of the page
// during a navigation and would let a remote page pass as local.
struct Request {
    std::string_view key;
    std::string_view window_label;
    std::string_view webview_label;
    std::string_view page_url;
    bool page_is_local = false;
};

// Where a request goes before anything runs: through the check, or straight
// to the application's own command handler.
enum class Route { check, own_handler };
Route route(const Resolved& acl, const Request& request);

struct Refusal {
    enum class Kind { not_allowed, not_found };
    Kind kind = Kind::not_allowed;
    std::string text; // what the page's request fails with
};

std::string not_allowed_text(std::string_view key);
std::string not_found_text(std::string_view key);

struct Decision {
    // The grants the command runs with. They point into the tables given to
    // check()/decide(), which live as long as the application definition.
    std::vector<const Grant*> grants;
    std::optional<Refusal> refusal;

    bool allowed() const { return !refusal.has_value(); }
};

// The check proper: deny table, permission table, then the grants whose
// context and label patterns match the request.
Decision check(const Resolved& acl, const Request& request);
Decision check(Resolved&&, const Request&) = delete; // grants would dangle

// Routing plus check. The launcher's own command handler handles nothing,
// so whatever is routed to it is answered "not found".
Decision decide(const Resolved& acl, const Request& request);
Decision decide(Resolved&&, const Request&) = delete;

// The limits that travel with a permitted command: the values of the scopes
// its grants name, then those of the global scope of the key's area.
struct ScopeValues {
    std::vector<Value> allowed;
    std::vector<Value> denied;
};
ScopeValues read_scopes(const Resolved& acl, std::string_view key,
                        std::span<const Grant* const> grants);

} // namespace wf::shell::acl

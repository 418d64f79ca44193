// Turns permission manifests and capabilities into the resolved tables that
// the check reads. Done once, while the application definition is built, so
// that no page request ever pays for set expansion or identifier look-ups.
//
// A manifest is a JSON object named after the area whose commands it governs
// (its name is the part of the command key before ':'):
//
//   {
//     "permissions": {
//       "allow-title": {"description": "...", "commands": {"allow": ["title"], "deny": []}}
//     },
//     "sets": {
//       "default": {"description": "...", "permissions": ["allow-title", "event:default"]}
//     }
//   }
//
// Permissions and sets are referred to as "manifest:entry"; inside a set a
// bare "entry" means the set's own manifest.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/acl/acl.hpp"

namespace wf::shell::acl {

using Manifests = std::map<std::string, nlohmann::json, std::less<>>;

struct CapabilityPermission {
    std::string identifier;     // "manifest:entry"
    std::optional<Scope> scope; // limits carried by every command it grants
};

// Which pages, in which windows and web views, get which permissions.
struct Capability {
    Context context;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<CapabilityPermission> permissions;
};

// Fails for an identifier that names nothing, a malformed manifest entry or a
// set that contains itself: the inputs are compiled in, so any of these is a
// build mistake and must stop start-up.
Result<Resolved> resolve(const Manifests& manifests, std::span<const Capability> capabilities);

} // namespace wf::shell::acl

// The launcher's page permissions: the window shell's permission manifests and
// the main-window capability, resolved into the tables the check reads.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/acl/acl.hpp"
#include "shell/commands/handlers.hpp"

namespace wf::launcher {

// The window shell's manifests (one per area, "core" for its default set) and
// the process facility's ("process"), by name.
std::map<std::string, nlohmann::json> build_permission_manifests();

// Every declared command ("area:command") is in exactly one of the two lists,
// and each listed one is declared; the error names the first key that is not.
Status check_grants(const std::set<std::string, std::less<>>& declared,
                    std::span<const std::string_view> granted,
                    std::span<const std::string_view> refused);

// The permission table and scope store for the main window's local pages; an
// error if the compiled-in data contradicts itself (check_grants first).
Result<wf::shell::acl::Resolved> build_permissions();

// The keys of the commands pages may run, and of those declared but refused
// to every page: the shell's as each declaration says (cmd::Access), the
// process facility's as listed in permissions.cpp.
std::vector<std::string> granted_keys();
// The keys of `registry` declared with `access`, then `listed` (the
// facility's); granted_keys() and refused_keys() are these of the real ones.
std::vector<std::string> keys_with(const wf::shell::cmd::HandlerTable& registry,
                                   wf::shell::cmd::Access access,
                                   std::span<const std::string_view> listed);
std::vector<std::string> refused_keys();

} // namespace wf::launcher

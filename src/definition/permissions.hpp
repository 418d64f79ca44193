// The launcher's page permissions: the window shell's permission manifests and
// the main-window capability, resolved into the tables the check reads.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/acl/acl.hpp"

namespace wf::launcher {

// The window shell's manifests (one per area, "core" for its default set) and
// the process facility's ("process"), by name.
std::map<std::string, nlohmann::json> build_permission_manifests();

// The permission table and scope store for the main window's local pages; an
// error if the compiled-in data contradicts itself.
Result<wf::shell::acl::Resolved> build_permissions();

// The keys of the commands pages may run, and of those declared but refused
// to every page, each written once, in permissions.cpp.
std::vector<std::string> granted_keys();
std::vector<std::string> refused_keys();

} // namespace wf::launcher

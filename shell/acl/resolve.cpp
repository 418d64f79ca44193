#include "shell/acl/resolve.hpp"

#include <algorithm>
#include <stdexcept>

namespace wf::shell::acl {

namespace {

struct Commands {
    std::vector<std::string> allow; // full keys
    std::vector<std::string> deny;
};

// Resolution stops at the first mistake; resolve() turns it into an error.
[[noreturn]] void fail(const std::string& what) {
    throw std::invalid_argument(what);
}

std::pair<std::string_view, std::string_view> split_identifier(std::string_view id,
                                                               std::string_view home) {
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) {
        return {home, id};
    }
    return {id.substr(0, colon), id.substr(colon + 1)};
}

const nlohmann::json* find_entry(const nlohmann::json& manifest, const char* section,
                                 std::string_view name) {
    const auto sec = manifest.find(section);
    if (sec == manifest.end() || !sec->is_object()) {
        return nullptr;
    }
    const auto entry = sec->find(std::string(name));
    return entry == sec->end() ? nullptr : &*entry;
}

std::vector<std::string> string_list(const nlohmann::json& obj, const char* field,
                                     const std::string& where) {
    std::vector<std::string> out;
    const auto it = obj.find(field);
    if (it == obj.end()) {
        return out;
    }
    if (!it->is_array()) {
        fail(where + ": \"" + field + "\" is not a list");
    }
    for (const auto& v : *it) {
        if (!v.is_string()) {
            fail(where + ": \"" + field + "\" holds a value that is not text");
        }
        out.push_back(v.get<std::string>());
    }
    return out;
}

class Expander {
  public:
    explicit Expander(const Manifests& manifests) : manifests_(manifests) {}

    Commands expand(std::string_view identifier) {
        Commands out;
        std::vector<std::string> path;
        add(identifier, {}, out, path);
        return out;
    }

  private:
    void add(std::string_view identifier, std::string_view home, Commands& out,
             std::vector<std::string>& path) {
        const auto [manifest_name, entry_name] = split_identifier(identifier, home);
        const std::string full = std::string(manifest_name) + ":" + std::string(entry_name);
        const auto manifest = manifests_.find(manifest_name);
        if (manifest_name.empty() || manifest == manifests_.end()) {
            fail("permission " + full + ": no such manifest");
        }
        if (const auto* perm = find_entry(manifest->second, "permissions", entry_name)) {
            add_permission(*perm, manifest->first, full, out);
            return;
        }
        const auto* set = find_entry(manifest->second, "sets", entry_name);
        if (set == nullptr) {
            // A derived name ("allow-ping") is found by the set that names it.
            fail("permission " + full +
                 (path.empty() ? std::string() : " (a member of " + path.back() + ")") +
                 ": not defined by its manifest");
        }
        if (std::find(path.begin(), path.end(), full) != path.end()) {
            fail("permission set " + full + " contains itself");
        }
        path.push_back(full);
        for (const auto& member : string_list(*set, "permissions", full)) {
            add(member, manifest->first, out, path);
        }
        path.pop_back();
    }

    static void add_permission(const nlohmann::json& perm, const std::string& area,
                               const std::string& full, Commands& out) {
        const auto commands = perm.find("commands");
        if (commands == perm.end() || !commands->is_object()) {
            fail("permission " + full + ": no \"commands\"");
        }
        for (const auto& c : string_list(*commands, "allow", full)) {
            out.allow.push_back(area + ":" + c);
        }
        for (const auto& c : string_list(*commands, "deny", full)) {
            out.deny.push_back(area + ":" + c);
        }
    }

    const Manifests& manifests_;
};

void add_grant(PermissionTable& table, const std::string& key, const Grant& grant) {
    auto& grants = table[key];
    if (std::find(grants.begin(), grants.end(), grant) == grants.end()) {
        grants.push_back(grant);
    }
}

} // namespace

namespace {

Resolved resolve_or_throw(const Manifests& manifests, std::span<const Capability> capabilities) {
    Resolved out;
    Expander expander(manifests);
    std::uint64_t next_scope = 1;
    for (const Capability& cap : capabilities) {
        for (const CapabilityPermission& perm : cap.permissions) {
            const Commands commands = expander.expand(perm.identifier);
            Grant grant{cap.context, cap.windows, cap.webviews, std::nullopt};
            if (perm.scope) {
                grant.scope = next_scope;
                out.scopes.emplace(next_scope, *perm.scope);
                ++next_scope;
            }
            for (const auto& key : commands.allow) {
                add_grant(out.permissions, key, grant);
            }
            for (const auto& key : commands.deny) {
                add_grant(out.denied, key, grant);
            }
        }
    }
    return out;
}

} // namespace

Result<Resolved> resolve(const Manifests& manifests, std::span<const Capability> capabilities) {
    try {
        return resolve_or_throw(manifests, capabilities);
    } catch (const std::invalid_argument& e) {
        return Error{e.what()};
    }
}

} // namespace wf::shell::acl

// JSON forms of the application definition, for wrenfold-inspect.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "shell/core/definition.hpp"

namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json& j, const std::optional<T>& v) {
        if (v) {
            j = *v;
        } else {
            j = nullptr;
        }
    }
};
} // namespace nlohmann

namespace wf::inspect {

nlohmann::json to_json(const shell::AppDefinition& def);
nlohmann::json to_json(const shell::acl::Resolved& acl);
nlohmann::json to_json(const shell::acl::Grant& grant);

} // namespace wf::inspect

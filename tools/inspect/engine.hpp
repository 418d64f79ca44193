// The --engine option of the subcommands that depend on the app-local
// origin, which differs between web engines (shell/bridge/origin.hpp).
#pragma once

#include <optional>
#include <string_view>

#include "shell/bridge/origin.hpp"

namespace wf::inspect {

inline constexpr std::string_view engine_names = "webkitgtk (the default) or webview2";

inline std::optional<std::string_view> app_origin_of(std::string_view engine) {
    if (engine == "webkitgtk") {
        return wf::shell::custom_scheme_origin;
    }
    if (engine == "webview2") {
        return wf::shell::http_origin;
    }
    return std::nullopt;
}

} // namespace wf::inspect

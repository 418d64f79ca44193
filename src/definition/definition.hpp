// The launcher's application definition: identity, package settings, the main
// window, web-content security settings, page permissions, the asset table and
// the window icon, all as compiled-in data.
#pragma once

#include "shell/core/definition.hpp"

namespace wf::launcher {

// The application identifier; names the per-user folders and the web-view
// data folder.
inline constexpr const char* app_identifier = "com.wrenfold.app";

// Builds the whole definition from compiled-in constants. A constant that does
// not parse ends the process through the failure report.
shell::AppDefinition build_definition(const shell::AssetTable& assets);

} // namespace wf::launcher

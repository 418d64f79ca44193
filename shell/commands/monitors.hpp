// Monitors as pages see them: physical pixels throughout.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "shell/backend/backend.hpp"

namespace wf::shell::cmd {

// {"name", "position": {x, y}, "size": {width, height},
//  "workArea": {"position", "size"}, "scaleFactor"}
nlohmann::json monitor_json(const Monitor& monitor);

// The monitor whose bounds hold the point (left and top edges inclusive,
// right and bottom exclusive), or none.
const Monitor* monitor_at(std::span<const Monitor> monitors, double x, double y);

} // namespace wf::shell::cmd

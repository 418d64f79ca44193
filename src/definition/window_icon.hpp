#pragma once

#include <optional>

#include "shell/core/definition.hpp"

namespace wf::launcher {

// The main window's icon: the application icon's 32 x 32 image as raw RGBA.
std::optional<shell::WindowIcon> window_icon();

} // namespace wf::launcher

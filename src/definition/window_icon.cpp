#include "src/definition/window_icon.hpp"

namespace wf::launcher {

std::optional<shell::WindowIcon> window_icon() {
    return std::nullopt;
}

} // namespace wf::launcher

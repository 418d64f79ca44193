/*
 * Wraps the generated pixels as an icon; sizeof needs the array bound declared in the header, 32 x
 * 32 x 4 = 4096 bytes.
 */
#include "src/definition/window_icon.hpp"

#include "src/definition/window_icon_data.hpp"

namespace wf::launcher {

std::optional<shell::WindowIcon> window_icon() {
    using namespace wf::generated;
    return shell::WindowIcon{{window_icon_rgba, window_icon_rgba + sizeof window_icon_rgba},
                             window_icon_width,
                             window_icon_height};
}

} // namespace wf::launcher

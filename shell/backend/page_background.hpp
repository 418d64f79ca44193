// Which of a window's two backgrounds its web view paints under the page it
// shows (WindowPlan::background, WindowPlan::served_background).
//
// The shell's dark default (default_background) is there to hide the
// toolkit's light one until the start page paints. Under a page served
// elsewhere that sets no background of its own it would leave black text on
// near-black (a contrast of 1.11:1), and so would the engine's own error
// pages ("Could not connect to 127.0.0.1"): those get the engine's white, as
// in a browser, from their commit on (GTK: from the start of the shell's
// own navigation to one). A definition's own colour is both.
#pragma once

#include <string_view>

#include "shell/bridge/origin.hpp"
#include "shell/core/definition.hpp"

namespace wf::shell {

// What the engines paint under a page by themselves, as browsers do.
inline constexpr Rgba8 engine_background{0xff, 0xff, 0xff, 0xff};

// Whether the top document that committed at `address` gets the background
// of pages served elsewhere. `error_page`: the engine's own page for a load
// that failed, whichever address it stands for.
inline bool served_elsewhere(std::string_view app_origin, std::string_view address,
                             bool error_page) {
    return error_page || !is_local_page(app_origin, address);
}

} // namespace wf::shell

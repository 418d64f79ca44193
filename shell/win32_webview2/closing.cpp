#include "shell/win32_webview2/closing.hpp"

#include <utility>

namespace wf::shell::win32 {

void close_after_unload(webview2::Engine& engine, std::function<void()> close_window, bool ask) {
    if (engine.unloading()) {
        // The page is being asked already, its question may be up: a second
        // close waits for that one; a session's end stops the asking.
        if (!ask)
            engine.unload_page({}, false);
        return;
    }
    webview2::Engine* target = &engine;
    engine.unload_page(
        [target, close_window = std::move(close_window)](webview2::Unload result) {
            if (result == webview2::Unload::stayed)
                return;
            // The page's unload handlers have run: what they sent (beacons,
            // keepalive fetches) is the engine's now. Its processes end once
            // they are done with it, after the controller is closed.
            target->close_and_wait(unload_bound,
                                   [close_window](bool /*exited*/) { close_window(); });
        },
        ask);
}

} // namespace wf::shell::win32

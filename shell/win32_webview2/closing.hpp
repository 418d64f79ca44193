// How a window with a WebView2 page closes. Closing the controller tears the
// page down at once, without beforeunload or unload, and WebView2 has no call
// that asks the page first: so the page is first left for about:blank, as a
// navigation away would leave it, and the controller goes only once it went.
#pragma once

#include <chrono>
#include <functional>

#include "shell/win32_webview2/engine.hpp"

namespace wf::shell::win32 {

// The longest the window's end waits for the engine's processes once the
// page went: a browser process that another program shares, or one that
// hangs, must not keep a close or a logout waiting.
inline constexpr std::chrono::milliseconds unload_bound{3000};

// Asks the page to go: its beforeunload (with the "leave this page?"
// question, where the page asks for it and the user has used the page),
// then its unload. Where the page stays, nothing else happens. Where it
// went, closes the controller, waits for the engine's processes to end (at
// most unload_bound), then calls `close_window`. With `ask` false (the
// session ends) the page goes without a question, also when one is up
// already. Main thread only.
void close_after_unload(webview2::Engine& engine, std::function<void()> close_window,
                        bool ask = true);

} // namespace wf::shell::win32

// The web view inside one Win32 window, as the backend drives it. Two
// builds: webview.cpp with the WebView2 engine, no_webview.cpp where the
// WebView2 SDK was not restored (cmake/WfWebView2.cmake), which refuses.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/backend/backend.hpp"

namespace wf::shell::win32 {

class WebView {
  public:
    virtual ~WebView() = default;
    virtual void navigate(const std::string& url) = 0;
    // Runs `script` in the top document when that document is one the
    // bridge trusts (app-local); any other document gets nothing, and that
    // is no failure. Main thread only.
    virtual Status evaluate_script(const std::string& script) = 0;
    // The web view's area in its window's client area, physical pixels.
    virtual Result<PixelRect> bounds() const = 0;
    // Opens the engine's developer tools, or brings them forward; fails when
    // the web view was made without them.
    virtual Status open_devtools() = 0;
    // Every message of the parent window (resize, DPI, move, activation).
    virtual void on_window_message(UINT msg, WPARAM wparam, LPARAM lparam) = 0;
    // Asks the page to go (closing.hpp), and calls `close_window` once it
    // went and the engine is done with its last requests; never when the
    // page stays. A second call while the page is being asked does nothing,
    // except that `ask` false (the session ends) answers every question up
    // as a session's end would, and lets the page go without asking.
    virtual void close_page(std::function<void()> close_window, bool ask = true) = 0;
};

// Whether this process can show web views at all: the loader beside the
// executable and an installed runtime. When not, and standard error goes
// nowhere a user would see, also tells the user in a message box. Main
// thread, once, before the first window.
Status prepare_webviews();

// What the window around a web view does for it.
struct WebViewHooks {
    // A key went down while the page had the focus: true when it was one of
    // the window's accelerators, whose command is then posted, not run.
    std::function<bool(UINT msg, WPARAM virtual_key)> accelerator;
};

// Creates the web view of `plan` in `window` and waits, serving the
// thread's messages, until it has its scripts and request routing in place
// and has begun loading the initial page, or has failed.
Result<std::unique_ptr<WebView>> create_webview(Backend& backend, Host& host, HWND window,
                                                const WindowPlan& plan, WebViewHooks hooks = {});

} // namespace wf::shell::win32

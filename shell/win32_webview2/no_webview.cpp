// The Win32 backend built without the WebView2 SDK: no window can show a
// page, so the run stops before any window with an error the launcher
// reports.
#include "shell/win32_webview2/webview.hpp"

namespace wf::shell::win32 {

Status prepare_webviews() {
    return Error{"cannot set up the web view: no web-view engine is available"};
}

Result<std::unique_ptr<WebView>> create_webview(Backend&, Host&, HWND, const WindowPlan&,
                                                WebViewHooks) {
    return Error{"cannot create the web view: no web-view engine is available"};
}

} // namespace wf::shell::win32

// The writer's context menu on WebView2: what the engine offers, less what
// the one list (shell/backend/writing_menu.hpp) leaves out.
#pragma once

#include "shell/win32_webview2/webview2_sdk.hpp"

namespace wf::shell::webview2 {

// Removes from the engine's menu, by its items' names, every item the
// writer's menu does not keep, and the separators that leaves at either end
// or twice in a row.
void keep_writing_items(ICoreWebView2ContextMenuItemCollection* items, bool devtools);

} // namespace wf::shell::webview2

// The one list of what a page's context menu offers, whatever engine builds
// the menu: the tools of writing, and nothing of a browser's. Back or Forward
// would leave the writer on the start page, a new window opens nothing, and
// a linked file has its own way out (downloads); the engine's inspector
// shows only where the window definition turns developer tools on.
#pragma once

#include <string_view>

namespace wf::shell {

enum class WritingMenuItem {
    undo,
    redo,
    cut,
    copy,
    paste,
    delete_selection,
    select_all,
    // A suggestion for a misspelt word, the engine's word that it has none,
    // "Ignore" and "Add to dictionary".
    spelling,
    copy_link_address,
    copy_image,
    reload,
    inspect,
    // Anything else the engine offers (open in a new window, save as, back,
    // forward, stop, fonts, input methods, emoji...).
    other,
};

// Whether the writer's context menu keeps `item`.
bool writing_menu_keeps(WritingMenuItem item, bool devtools);

// WebView2 names its menu items by their English labels in lower camel case
// ("copyLink", "selectAll"), every spelling item "spellCheck".
WritingMenuItem webview2_menu_item(std::wstring_view name);

} // namespace wf::shell

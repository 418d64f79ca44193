#include "shell/win32_webview2/context_menu.hpp"

#include "shell/backend/writing_menu.hpp"
#include "shell/win32_webview2/com.hpp"

namespace wf::shell::webview2 {
namespace {

bool is_separator(ICoreWebView2ContextMenuItem* item) {
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
    return SUCCEEDED(item->get_Kind(&kind)) &&
           kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
}

void trim(ICoreWebView2ContextMenuItemCollection* items, bool devtools) {
    UINT32 count = 0;
    if (FAILED(items->get_Count(&count)))
        return;
    // From the end, so that a removal moves nothing still to be looked at.
    for (UINT32 i = count; i-- > 0;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        if (FAILED(items->GetValueAtIndex(i, item.put())) || !item || is_separator(item.get()))
            continue;
        // A submenu (Writing Direction) goes or stays whole, by its name.
        CoString name;
        const bool kept = SUCCEEDED(item->get_Name(name.put())) &&
                          writing_menu_keeps(webview2_menu_item(name.str()), devtools);
        if (!kept)
            items->RemoveValueAtIndex(i);
    }
    // Separators between groups only: none first, last or twice in a row.
    bool previous_separator = true; // at the start, as after one
    if (FAILED(items->get_Count(&count)))
        return;
    for (UINT32 i = 0; i < count;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        const bool separator =
            SUCCEEDED(items->GetValueAtIndex(i, item.put())) && item && is_separator(item.get());
        if (separator && previous_separator) {
            items->RemoveValueAtIndex(i);
            --count;
            continue;
        }
        previous_separator = separator;
        ++i;
    }
    if (count > 0 && previous_separator)
        items->RemoveValueAtIndex(count - 1);
}

} // namespace

void keep_writing_items(ICoreWebView2ContextMenuItemCollection* items, bool devtools) {
    if (items != nullptr)
        trim(items, devtools);
}

} // namespace wf::shell::webview2

// Script dialogs, context menus and the host's own windows that a
// scenario waits for or answers.
#include "fake_engine.hpp"

namespace fake_webview2::detail {

// The command id of the item labelled `text` (before any tab and
// accelerator) in `menu` or its submenus; 0 when there is none.
UINT menu_item(HMENU menu, const std::wstring& text) {
    const int n = ::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        if (HMENU sub = ::GetSubMenu(menu, i)) {
            if (const UINT id = menu_item(sub, text))
                return id;
            continue;
        }
        wchar_t label[256] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), label, 256, MF_BYPOSITION);
        std::wstring shown(label);
        shown = shown.substr(0, shown.find(L'\t'));
        if (shown == text)
            return ::GetMenuItemID(menu, i);
    }
    return 0;
}

const char* dialog_kind_name(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
        return "alert";
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
        return "confirm";
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT:
        return "prompt";
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD:
        return "beforeunload";
    }
    return "?";
}

// What the page posted while its script waited for a dialog goes on now.
void release_held_by_dialog() {
    State& s = state();
    if (s.dialogs_open > 0)
        return;
    auto held = std::move(s.held_by_dialog);
    s.held_by_dialog.clear();
    for (auto& fn : held)
        later(std::move(fn));
}

// The page's script goes on: now, or once its dialog is answered.
void in_page(std::function<void()> fn) {
    State& s = state();
    if (s.dialogs_open > 0) {
        log("held: the page waits for its dialog");
        s.held_by_dialog.push_back(std::move(fn));
        return;
    }
    fn();
}

// The engine acts once the handlers have returned, or once the deferral one
// of them took completes: Accept made it OK, anything else is cancel.
void decide_dialog(DialogArgs* a) {
    a->decided = true;
    --state().dialogs_open;
    auto then = std::move(a->then);
    a->then = nullptr;
    // The page goes on later, from the engine's own turn, not inside the
    // host's call.
    if (then)
        later([then = std::move(then), accepted = a->accepted, result = a->result] {
            then(accepted, result);
        });
    release_held_by_dialog();
}

const ICoreWebView2ScriptDialogOpeningEventArgsVtbl* dialog_args_vtbl() {
    using Args = ICoreWebView2ScriptDialogOpeningEventArgs;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ScriptDialogOpeningEventArgsVtbl>();
        t.get_Uri = [](Args* This, LPWSTR* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ScriptDialogOpening get_Uri");
            *out = co_string(self<DialogArgs>(This)->uri);
            return S_OK;
        };
        t.get_Kind = [](Args* This, COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ScriptDialogOpening get_Kind");
            *out = self<DialogArgs>(This)->kind;
            return S_OK;
        };
        t.get_Message = [](Args* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<DialogArgs>(This)->message);
            return S_OK;
        };
        t.get_DefaultText = [](Args* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<DialogArgs>(This)->default_text);
            return S_OK;
        };
        t.get_ResultText = [](Args* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<DialogArgs>(This)->result);
            return S_OK;
        };
        t.put_ResultText = [](Args* This, LPCWSTR text) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ScriptDialogOpening put_ResultText");
            DialogArgs* a = self<DialogArgs>(This);
            if (a->decided) {
                fault("dialog result set after the dialog was decided");
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            }
            a->result = narrow(text);
            return S_OK;
        };
        t.Accept = [](Args* This) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ScriptDialogOpening Accept");
            DialogArgs* a = self<DialogArgs>(This);
            if (a->decided) {
                fault("dialog accepted after it was decided");
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            }
            a->accepted = true;
            return S_OK;
        };
        t.GetDeferral = [](Args* This, ICoreWebView2Deferral** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ScriptDialogOpening GetDeferral");
            DialogArgs* a = self<DialogArgs>(This);
            if (a->decided)
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            ++a->refs;
            a->deferred = true;
            *out = make_deferral([a] {
                decide_dialog(a);
                release_if(iface<DialogArgs, ICoreWebView2ScriptDialogOpeningEventArgs>(a));
            });
            return S_OK;
        };
        return t;
    }();
    return &v;
}

void open_script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::string& uri,
                        const std::string& message, const std::string& default_text,
                        std::function<void(bool accepted, const std::string& result)> then) {
    State& s = state();
    if (s.default_dialogs) {
        // The engine's own dialog, titled with the address; nobody answers
        // it here: dismissed.
        log(std::string("ENGINE DIALOG ") + dialog_kind_name(kind) + " " + uri + ": " + message);
        return then(false, "");
    }
    ++s.dialogs_open;
    auto* a = create<DialogArgs>(dialog_args_vtbl(), "ScriptDialogOpeningEventArgs",
                                 {&IID_ICoreWebView2ScriptDialogOpeningEventArgs});
    a->kind = kind;
    a->uri = uri;
    a->message = message;
    a->default_text = default_text;
    a->then = std::move(then);
    auto* args = iface<DialogArgs, ICoreWebView2ScriptDialogOpeningEventArgs>(a);
    log(std::string("ScriptDialogOpening ") + dialog_kind_name(kind) + " " + uri);
    ++a->refs; // held here: a deferral may be taken and completed at once
    raise<ICoreWebView2ScriptDialogOpeningEventHandler>(
        event("ScriptDialogOpening"), reinterpret_cast<ICoreWebView2*>(s.webview), args);
    if (!a->deferred && !a->decided)
        decide_dialog(a);
    release_if(args);
    release_if(args);
}

// "dialog KIND URI ...": alert/confirm MESSAGE, prompt DEFAULT MESSAGE.
void page_dialog(const std::string& line) {
    const auto w = words(line, 4);
    const std::string kind = w[1], uri = w[2];
    std::string message = w[3], default_text;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND k = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    if (kind == "confirm") {
        k = COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
    } else if (kind == "prompt") {
        k = COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT;
        const auto p = words(w[3], 2);
        default_text = p[0] == "-" ? "" : p[0];
        message = p[1];
    } else if (kind != "alert") {
        log("SCENARIO unknown dialog " + kind);
        return;
    }
    in_page([k, kind, uri, message, default_text] {
        open_script_dialog(k, uri, message, default_text,
                           [k, kind, uri](bool accepted, const std::string& result) {
                               std::string value = "";
                               if (k == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM)
                                   value = accepted ? " true" : " false";
                               else if (k == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT)
                                   value = accepted ? " \"" + result + "\"" : " null";
                               log(kind + " " + uri + " returned" + value);
                           });
    });
}

MenuItem::~MenuItem() {
    if (children != nullptr)
        release_if(iface<MenuItems, ICoreWebView2ContextMenuItemCollection>(children));
}

const ICoreWebView2ContextMenuItemVtbl* menu_item_vtbl() {
    using I = ICoreWebView2ContextMenuItem;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ContextMenuItemVtbl>();
        t.get_Name = [](I* This, LPWSTR* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItem get_Name");
            *out = co_string(self<MenuItem>(This)->name);
            return S_OK;
        };
        t.get_Kind = [](I* This, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItem get_Kind");
            *out = self<MenuItem>(This)->kind;
            return S_OK;
        };
        // Null unless the item is a submenu, as documented.
        t.get_Children = [](I* This, ICoreWebView2ContextMenuItemCollection** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItem get_Children");
            MenuItems* children = self<MenuItem>(This)->children;
            *out = children != nullptr
                       ? iface<MenuItems, ICoreWebView2ContextMenuItemCollection>(children)
                       : nullptr;
            if (*out != nullptr)
                (*out)->lpVtbl->AddRef(*out);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

const ICoreWebView2ContextMenuItemCollectionVtbl* menu_items_vtbl() {
    using I = ICoreWebView2ContextMenuItemCollection;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ContextMenuItemCollectionVtbl>();
        t.get_Count = [](I* This, UINT32* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItemCollection get_Count");
            *out = static_cast<UINT32>(self<MenuItems>(This)->items.size());
            return S_OK;
        };
        t.GetValueAtIndex = [](I* This, UINT32 index,
                               ICoreWebView2ContextMenuItem** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItemCollection GetValueAtIndex");
            auto& items = self<MenuItems>(This)->items;
            if (index >= items.size())
                return E_INVALIDARG;
            *out = iface<MenuItem, ICoreWebView2ContextMenuItem>(items[index]);
            (*out)->lpVtbl->AddRef(*out);
            return S_OK;
        };
        t.RemoveValueAtIndex = [](I* This, UINT32 index) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItemCollection RemoveValueAtIndex");
            auto& items = self<MenuItems>(This)->items;
            if (index >= items.size())
                return E_INVALIDARG;
            release_if(iface<MenuItem, ICoreWebView2ContextMenuItem>(items[index]));
            items.erase(items.begin() + index);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

const ICoreWebView2ContextMenuRequestedEventArgsVtbl* menu_args_vtbl() {
    using I = ICoreWebView2ContextMenuRequestedEventArgs;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ContextMenuRequestedEventArgsVtbl>();
        t.get_MenuItems = [](I* This, ICoreWebView2ContextMenuItemCollection** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuRequested get_MenuItems");
            *out = iface<MenuItems, ICoreWebView2ContextMenuItemCollection>(
                self<MenuArgs>(This)->items);
            (*out)->lpVtbl->AddRef(*out);
            return S_OK;
        };
        t.get_Handled = [](I* This, BOOL* out) -> HRESULT {
            *out = self<MenuArgs>(This)->handled;
            return S_OK;
        };
        t.put_Handled = [](I* This, BOOL value) -> HRESULT {
            self<MenuArgs>(This)->handled = value != FALSE;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// A menu from the engine's item names: "-" a separator, "name[a b]" a
// submenu of a and b.
MenuItems* make_menu(const std::vector<std::string>& names) {
    auto* menu = create<MenuItems>(menu_items_vtbl(), "ContextMenuItemCollection",
                                   {&IID_ICoreWebView2ContextMenuItemCollection});
    for (const auto& entry : names) {
        auto* item = create<MenuItem>(menu_item_vtbl(), "ContextMenuItem",
                                      {&IID_ICoreWebView2ContextMenuItem});
        const auto open = entry.find('[');
        if (entry == "-") {
            // The engine names its separators "other".
            item->name = "other";
            item->kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
        } else if (open != std::string::npos) {
            item->name = entry.substr(0, open);
            item->kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU;
            item->children = make_menu(words(entry.substr(open + 1, entry.size() - open - 2), 8));
            auto& children = item->children->items;
            while (!children.empty() && children.back()->name.empty()) {
                release_if(iface<MenuItem, ICoreWebView2ContextMenuItem>(children.back()));
                children.pop_back();
            }
        } else {
            item->name = entry;
        }
        menu->items.push_back(item);
    }
    return menu;
}

std::string menu_text(const MenuItems* menu) {
    std::string out;
    for (const MenuItem* item : menu->items) {
        if (!out.empty())
            out += ' ';
        if (item->kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR)
            out += '-';
        else
            out += item->name;
        if (item->children != nullptr)
            out += "[" + menu_text(item->children) + "]";
    }
    return out;
}

// What the engine offers where the user right-clicks (as the runtime lists
// its items by name); Inspect only while the developer tools are on.
std::vector<std::string> engine_menu(const std::string& place) {
    const std::vector<std::string> share{"-", "share", "-", "webSelect", "webCapture"};
    const std::vector<std::string> editing{
        "emoji",     "-",     "undo",
        "redo",      "-",     "cut",
        "copy",      "paste", "pasteAndMatchStyle",
        "selectAll", "-",     "writingDirection[default leftToRight rightToLeft]"};
    std::vector<std::string> out;
    if (place == "page") {
        out = {"back", "forward", "reload", "-", "saveAs", "print"};
        out.insert(out.end(), share.begin(), share.end());
    } else if (place == "link") {
        out = {"openLinkInNewWindow", "saveLinkAs", "copyLink"};
        out.insert(out.end(), share.begin(), share.end());
    } else if (place == "image") {
        out = {"saveImageAs", "copyImage", "copyImageLocation"};
        out.insert(out.end(), share.begin(), share.end());
    } else if (place == "selection") {
        out = {"copy", "copyLinkToHighlight", "print"};
        out.insert(out.end(), share.begin(), share.end());
    } else if (place == "editable") {
        out = editing;
    } else if (place == "misspelt") {
        // Every spelling item is named "spellCheck": the suggestions, then
        // "Add to dictionary".
        out = {"spellCheck", "spellCheck", "spellCheck", "-"};
        out.insert(out.end(), editing.begin(), editing.end());
    } else {
        return {};
    }
    if (state().devtools) {
        out.push_back("-");
        out.push_back("inspectElement");
    }
    return out;
}

// "context-menu PLACE"
void request_context_menu(const std::string& line) {
    const std::vector<std::string> names = engine_menu(words(line, 2)[1]);
    if (names.empty()) {
        log("SCENARIO bad context-menu line " + line);
        return;
    }
    if (!state().context_menus) {
        log("context menu off");
        return;
    }
    auto* a = create<MenuArgs>(menu_args_vtbl(), "ContextMenuRequestedEventArgs",
                               {&IID_ICoreWebView2ContextMenuRequestedEventArgs});
    a->items = make_menu(names);
    auto* args = iface<MenuArgs, ICoreWebView2ContextMenuRequestedEventArgs>(a);
    raise<ICoreWebView2ContextMenuRequestedEventHandler>(
        event("ContextMenuRequested"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    log(a->handled ? std::string("context menu handled")
                   : "context menu shows: " + menu_text(a->items));
    release_if(args);
}

// The buttons of the windows that the web view's parent owns, with texts.
std::vector<std::pair<HWND, std::string>> owned_buttons() {
    std::vector<std::pair<HWND, std::string>> out;
    struct Walk {
        HWND owner;
        std::vector<std::pair<HWND, std::string>>* out;
    } walk{state().parent, &out};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND top, LPARAM data) -> BOOL {
            auto* w = reinterpret_cast<Walk*>(data);
            if (w->owner == nullptr || ::GetWindow(top, GW_OWNER) != w->owner ||
                !::IsWindowVisible(top))
                return TRUE;
            ::EnumChildWindows(
                top,
                [](HWND child, LPARAM data) -> BOOL {
                    wchar_t cls[32] = {}, text[128] = {};
                    ::GetClassNameW(child, cls, 32);
                    if (_wcsicmp(cls, L"Button") == 0) {
                        ::GetWindowTextW(child, text, 128);
                        reinterpret_cast<Walk*>(data)->out->emplace_back(child, narrow(text));
                    }
                    return TRUE;
                },
                data);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    return out;
}

std::vector<OwnedWindow> owned_windows() {
    struct Walk {
        HWND owner;
        std::vector<OwnedWindow>* out;
    };
    std::vector<OwnedWindow> out;
    Walk walk{state().parent, &out};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND top, LPARAM data) -> BOOL {
            auto* w = reinterpret_cast<Walk*>(data);
            if (w->owner == nullptr || ::GetWindow(top, GW_OWNER) != w->owner ||
                !::IsWindowVisible(top))
                return TRUE;
            wchar_t title[256] = {};
            ::GetWindowTextW(top, title, 256);
            w->out->push_back(OwnedWindow{top, narrow(title), "", nullptr, ""});
            ::EnumChildWindows(
                top,
                [](HWND child, LPARAM data) -> BOOL {
                    OwnedWindow& o = reinterpret_cast<std::vector<OwnedWindow>*>(data)->back();
                    wchar_t cls[32] = {}, text[512] = {};
                    ::GetClassNameW(child, cls, 32);
                    ::GetWindowTextW(child, text, 512);
                    if (_wcsicmp(cls, L"Static") == 0) {
                        o.text += (o.text.empty() ? "" : " ") + narrow(text);
                    } else if (_wcsicmp(cls, L"Edit") == 0 && o.edit == nullptr) {
                        o.edit = child;
                        o.edit_text = narrow(text);
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(w->out));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    return out;
}

// "await-dialog": the next line waits until a window the web view's parent
// owns shows buttons (the host's dialog is up), looked for every 10 ms, at
// most for 10 s.
void await_dialog(int tries) {
    if (!owned_buttons().empty()) {
        later(replay_next);
        return;
    }
    if (tries >= 1000) {
        log("await-dialog: no dialog came");
        later(replay_next);
        return;
    }
    state().dialog_tries = tries + 1;
    ::SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        await_dialog(state().dialog_tries);
    });
}

} // namespace fake_webview2::detail

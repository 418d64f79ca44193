// What a writer needs of the web view beyond showing the page: spelling in
// the writer's languages, undo and redo with the engine's own editing
// commands, a context menu for writing, and a key to reload.
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend/writing_menu.hpp"
#include "shell/gtk_webkit/backend.hpp"
#include "shell/gtk_webkit/spelling_languages.hpp"

namespace wf::shell::gtk {
namespace {

// The debug log's domain for what the context menu offered and kept
// (G_MESSAGES_DEBUG=wrenfold-editing shows it).
constexpr const char* log_domain = "wrenfold-editing";

constexpr const char* fallback_language = "en_US";

struct MenuAction {
    WebKitContextMenuAction action;
    WritingMenuItem item;
    const char* name; // in the debug log
};

constexpr MenuAction menu_actions[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, WritingMenuItem::copy, "copy"},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, WritingMenuItem::cut, "cut"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, WritingMenuItem::paste, "paste"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, WritingMenuItem::delete_selection, "delete"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WritingMenuItem::select_all, "select-all"},
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WritingMenuItem::spelling, "spelling-guess"},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, WritingMenuItem::spelling, "no-guesses"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WritingMenuItem::spelling, "ignore-spelling"},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, WritingMenuItem::spelling, "learn-spelling"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WritingMenuItem::copy_link_address,
     "copy-link"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WritingMenuItem::copy_image, "copy-image"},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WritingMenuItem::reload, "reload"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, WritingMenuItem::inspect, "inspect"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WritingMenuItem::other, "back"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WritingMenuItem::other, "forward"},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, WritingMenuItem::other, "stop"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WritingMenuItem::other, "open-link"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WritingMenuItem::other,
     "open-link-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WritingMenuItem::other, "download-link"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WritingMenuItem::other,
     "open-image-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WritingMenuItem::other, "download-image"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, WritingMenuItem::other,
     "copy-image-address"},
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WritingMenuItem::other, "input-methods"},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, WritingMenuItem::other, "unicode"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WritingMenuItem::other, "emoji"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WritingMenuItem::other, "paste-plain"},
    {WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, WritingMenuItem::other, "font"},
};

const MenuAction* menu_action(WebKitContextMenuAction action) {
    for (const auto& known : menu_actions) {
        if (known.action == action) {
            return &known;
        }
    }
    return nullptr;
}

// The shell's own items, in the engine's menu as actions of ours.
constexpr const char* undo_action = "wf-undo";
constexpr const char* redo_action = "wf-redo";
constexpr const char* reload_action = "wf-reload";

struct EditingRef {
    GtkBackend* backend;
    std::string label;
    bool devtools;
};

// The engine's command, if it can run it now (nothing to undo: nothing
// happens). Asked of the page's process, so its answer comes later.
void run_editing_command(WebKitWebView* webview, const char* command) {
    struct Pending {
        WebKitWebView* webview;
        std::string command;
    };
    webkit_web_view_can_execute_editing_command(
        webview, command, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            if (webkit_web_view_can_execute_editing_command_finish(pending->webview, result,
                                                                   nullptr)) {
                webkit_web_view_execute_editing_command(pending->webview, pending->command.c_str());
            }
            g_object_unref(pending->webview);
            delete pending;
        },
        new Pending{WEBKIT_WEB_VIEW(g_object_ref(webview)), command});
}

std::string item_text(WebKitContextMenuItem* item) {
    if (webkit_context_menu_item_is_separator(item)) {
        return "-";
    }
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (action == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM) {
        GAction* gaction = webkit_context_menu_item_get_gaction(item);
        const char* name = gaction != nullptr ? g_action_get_name(gaction) : nullptr;
        return name != nullptr ? std::string(name).substr(3) : "custom";
    }
    const MenuAction* known = menu_action(action);
    std::string text = known != nullptr ? known->name : "action-" + std::to_string(int{action});
    if (action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) {
        // The suggestion itself, for the log: GTK 3's engine names it only
        // through the item's toolkit action.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* gtk_action = webkit_context_menu_item_get_action(item);
        const char* label = gtk_action != nullptr ? gtk_action_get_label(gtk_action) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        text += "(" + std::string(label != nullptr ? label : "") + ")";
    }
    return text;
}

std::string menu_text(WebKitContextMenu* menu) {
    std::string text;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
        if (!text.empty()) {
            text += ", ";
        }
        text += item_text(WEBKIT_CONTEXT_MENU_ITEM(l->data));
    }
    return text;
}

WebKitContextMenuItem* shell_item(const char* name, const char* label, GCallback activate,
                                  EditingRef* ref) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect(action, "activate", activate, ref);
    WebKitContextMenuItem* item =
        webkit_context_menu_item_new_from_gaction(G_ACTION(action), label, nullptr);
    g_object_unref(action);
    return item;
}

void on_undo_item(GSimpleAction*, GVariant*, gpointer data) {
    auto* ref = static_cast<EditingRef*>(data);
    if (WebKitWebView* webview = ref->backend->webview(ref->label)) {
        run_editing_command(webview, WEBKIT_EDITING_COMMAND_UNDO);
    }
}

void on_redo_item(GSimpleAction*, GVariant*, gpointer data) {
    auto* ref = static_cast<EditingRef*>(data);
    if (WebKitWebView* webview = ref->backend->webview(ref->label)) {
        run_editing_command(webview, WEBKIT_EDITING_COMMAND_REDO);
    }
}

void on_reload_item(GSimpleAction*, GVariant*, gpointer data) {
    auto* ref = static_cast<EditingRef*>(data);
    ref->backend->reload(ref->label);
}

// Separators only between groups: none first, last or twice in a row,
// once the items around them have gone.
void tidy_separators(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> drop;
    WebKitContextMenuItem* pending = nullptr;
    bool seen_item = false;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (!webkit_context_menu_item_is_separator(item)) {
            seen_item = true;
            pending = nullptr;
        } else if (!seen_item || pending != nullptr) {
            drop.push_back(item);
        } else {
            pending = item;
        }
    }
    if (pending != nullptr) {
        drop.push_back(pending);
    }
    for (WebKitContextMenuItem* item : drop) {
        webkit_context_menu_remove(menu, item);
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer data) {
    auto* ref = static_cast<EditingRef*>(data);
    const std::string offered = menu_text(menu);
    std::vector<WebKitContextMenuItem*> drop;
    WebKitContextMenuItem* engine_reload = nullptr;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            continue;
        }
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        const MenuAction* known = menu_action(action);
        const WritingMenuItem kind = known != nullptr ? known->item : WritingMenuItem::other;
        if (!writing_menu_keeps(kind, ref->devtools)) {
            drop.push_back(item);
        } else if (kind == WritingMenuItem::reload) {
            engine_reload = item;
        }
    }
    // The engine's own Reload would go back to the page shown even while the
    // shell's navigation away from it is under way, and lose that one.
    if (engine_reload != nullptr) {
        const int at = g_list_index(webkit_context_menu_get_items(menu), engine_reload);
        webkit_context_menu_insert(
            menu, shell_item(reload_action, "_Reload", G_CALLBACK(on_reload_item), ref), at);
        drop.push_back(engine_reload);
    }
    for (WebKitContextMenuItem* item : drop) {
        webkit_context_menu_remove(menu, item);
    }
    // The engine offers no Undo or Redo in its menu: the shell's go first
    // where the writer can edit.
    if (webkit_hit_test_result_context_is_editable(hit)) {
        if (webkit_context_menu_get_n_items(menu) > 0) {
            webkit_context_menu_prepend(menu, webkit_context_menu_item_new_separator());
        }
        webkit_context_menu_prepend(
            menu, shell_item(redo_action, "_Redo", G_CALLBACK(on_redo_item), ref));
        webkit_context_menu_prepend(
            menu, shell_item(undo_action, "_Undo", G_CALLBACK(on_undo_item), ref));
    }
    tidy_separators(menu);
    g_log(log_domain, G_LOG_LEVEL_DEBUG, "window \"%s\": context menu offered [%s], shows [%s]",
          ref->label.c_str(), offered.c_str(), menu_text(menu).c_str());
    // Nothing left to offer: no empty menu.
    return webkit_context_menu_get_n_items(menu) == 0;
}

// Runs after the web view had the key: only a key the page left alone
// (no preventDefault(), not the engine's own editing key) gets here, so a
// rich editor with an undo of its own keeps its keys.
gboolean on_key_unhandled(WebKitWebView* webview, GdkEventKey* event, gpointer data) {
    auto* ref = static_cast<EditingRef*>(data);
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    const bool ctrl = mods == GDK_CONTROL_MASK;
    const bool ctrl_shift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    if (ctrl && key == GDK_KEY_z) {
        run_editing_command(webview, WEBKIT_EDITING_COMMAND_UNDO);
        return TRUE;
    }
    if ((ctrl_shift && key == GDK_KEY_z) || (ctrl && key == GDK_KEY_y)) {
        run_editing_command(webview, WEBKIT_EDITING_COMMAND_REDO);
        return TRUE;
    }
    if ((mods == 0 && event->keyval == GDK_KEY_F5) || (ctrl && key == GDK_KEY_r)) {
        ref->backend->reload(ref->label);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void enable_spelling(WebKitWebContext* context) {
    const std::vector<std::string> wanted = spelling_candidates(g_get_language_names());
    std::vector<const char*> names;
    for (const auto& name : wanted) {
        names.push_back(name.c_str());
    }
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, names.data());
    // The engine keeps the languages it has a dictionary for.
    const char* const* kept = webkit_web_context_get_spell_checking_languages(context);
    if (kept == nullptr || kept[0] == nullptr) {
        const char* fallback[] = {fallback_language, nullptr};
        webkit_web_context_set_spell_checking_languages(context, fallback);
        kept = webkit_web_context_get_spell_checking_languages(context);
    }
    std::string text;
    for (const char* const* k = kept; k != nullptr && *k != nullptr; ++k) {
        text += (text.empty() ? "" : " ") + std::string(*k);
    }
    g_log(log_domain, G_LOG_LEVEL_DEBUG, "spelling in [%s]", text.c_str());
}

void handle_editing(WebKitWebView* webview, GtkBackend& backend, const std::string& label,
                    bool devtools) {
    auto* ref = new EditingRef{&backend, label, devtools};
    g_signal_connect_data(
        webview, "context-menu", G_CALLBACK(on_context_menu), ref,
        [](gpointer data, GClosure*) { delete static_cast<EditingRef*>(data); }, G_CONNECT_DEFAULT);
    // After the engine's own handler: see on_key_unhandled.
    g_signal_connect_after(webview, "key-press-event", G_CALLBACK(on_key_unhandled), ref);
}

} // namespace wf::shell::gtk

// The page's alert, confirm and prompt, as the application's own dialogs:
// titled with the window's title, as the writer knows the app, where the
// engine's own are titled "JavaScript - " and the page's address. The texts
// are the page's. The dialog answers the engine when the writer does, from
// the main loop (no nested loop: the window keeps its other work going while
// the page waits for its answer).
//
// The leave-page question (beforeunload) stays the engine's: the close asks
// for it and answers it as the engine shows it (closing.cpp).
//
// Frames that are not local inside a local page never get here: the web
// process's extension answers their dialogs at once (bridge_extension.cpp),
// since their page would wait as long as the dialog stayed up.
#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

struct Pending {
    WebKitScriptDialog* dialog;
    GtkWidget* entry; // a prompt's
    ~Pending() {
        // Answered as it is, if the writer has not answered it: an alert
        // dismissed, a confirm declined, a prompt with no text.
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    }
};

void on_response(GtkDialog* box, int response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(pending->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(pending->dialog, ok);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        if (ok) {
            webkit_script_dialog_prompt_set_text(pending->dialog,
                                                 gtk_entry_get_text(GTK_ENTRY(pending->entry)));
        }
        break;
    default:
        break;
    }
    gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_script_dialog(WebKitWebView* webview, WebKitScriptDialog* dialog, gpointer) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
        type != WEBKIT_SCRIPT_DIALOG_PROMPT) {
        return FALSE; // the engine's own
    }
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(webview));
    GtkWindow* window = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    const char* title = window != nullptr ? gtk_window_get_title(window) : nullptr;
    GtkWidget* box = gtk_message_dialog_new(
        window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), title != nullptr ? title : "");
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
        gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                         entry, FALSE, FALSE, 0);
    }
    webkit_script_dialog_ref(dialog);
    auto* pending = new Pending{dialog, entry};
    g_signal_connect_data(
        box, "response", G_CALLBACK(on_response), pending,
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, G_CONNECT_DEFAULT);
    gtk_widget_show_all(box);
    if (entry != nullptr) {
        gtk_widget_grab_focus(entry);
    }
    return TRUE;
}

} // namespace

void handle_script_dialogs(WebKitWebView* webview) {
    g_signal_connect(webview, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

} // namespace wf::shell::gtk

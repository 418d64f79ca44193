// The word to the writer about a download: a small notice at the foot of the
// window, over the page, that goes by itself after a few seconds. Not a
// desktop notification (none may be running) and not a bar that pushes the
// page down (the writer's text would jump while typing). One at a time per
// window: a newer download's notice takes the place of the last one's.
#include <string>

#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

constexpr const char* notice_key = "wf-download-notice";
constexpr guint notice_ms = 6000;

struct Notice {
    GtkWidget* revealer = nullptr;
    GtkWidget* label = nullptr;
    GtkWidget* open = nullptr;
    GtkWidget* show = nullptr;
    guint timer = 0;
    std::string path; // of the file saved, empty after a failure

    ~Notice() {
        if (timer != 0) {
            g_source_remove(timer);
        }
    }
};

void hide(Notice& notice) {
    if (notice.timer != 0) {
        g_source_remove(notice.timer);
        notice.timer = 0;
    }
    gtk_revealer_set_reveal_child(GTK_REVEALER(notice.revealer), FALSE);
}

GtkWindow* window_of(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void show_uri(GtkWidget* from, const std::string& uri) {
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(window_of(from), uri.c_str(), GDK_CURRENT_TIME, &error)) {
        g_warning("cannot open %s: %s", uri.c_str(), error != nullptr ? error->message : "");
        g_clear_error(&error);
    }
}

std::string uri_of(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri != nullptr ? uri : "";
    g_free(uri);
    return out;
}

// The desktop's file manager, with the file selected, where one is on the
// session bus (org.freedesktop.FileManager1); else the folder, opened as
// any address is. No bus is started for it: GLib would launch one of its own.
void show_in_folder(GtkWidget* from, const std::string& path) {
    gchar* folder = g_path_get_dirname(path.c_str());
    const std::string folder_uri = uri_of(folder);
    g_free(folder);
    const char* env = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env == nullptr || *env == '\0') {
        show_uri(from, folder_uri);
        return;
    }
    struct Ask {
        GtkWidget* from;
        std::string folder_uri;
        std::string file_uri;
    };
    auto* ask = new Ask{from, folder_uri, uri_of(path)};
    g_object_add_weak_pointer(G_OBJECT(from), reinterpret_cast<gpointer*>(&ask->from));
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* ask = static_cast<Ask*>(data);
            GDBusConnection* bus = g_bus_get_finish(result, nullptr);
            if (bus == nullptr) {
                if (ask->from != nullptr) {
                    g_object_remove_weak_pointer(G_OBJECT(ask->from),
                                                 reinterpret_cast<gpointer*>(&ask->from));
                }
                show_uri(nullptr, ask->folder_uri);
                delete ask;
                return;
            }
            const gchar* items[] = {ask->file_uri.c_str(), nullptr};
            g_dbus_connection_call(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""),
                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                [](GObject* source, GAsyncResult* done, gpointer data) {
                    auto* ask = static_cast<Ask*>(data);
                    GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), done, nullptr);
                    if (reply != nullptr) {
                        g_variant_unref(reply);
                    } else {
                        show_uri(ask->from, ask->folder_uri);
                    }
                    if (ask->from != nullptr) {
                        g_object_remove_weak_pointer(G_OBJECT(ask->from),
                                                     reinterpret_cast<gpointer*>(&ask->from));
                    }
                    delete ask;
                },
                ask);
            g_object_unref(bus);
        },
        ask);
}

Notice* notice_of(WebKitWebView* webview) {
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(webview));
    if (parent == nullptr || !GTK_IS_OVERLAY(parent)) {
        return nullptr;
    }
    if (auto* made = static_cast<Notice*>(g_object_get_data(G_OBJECT(parent), notice_key))) {
        return made;
    }
    auto* notice = new Notice;
    g_object_set_data_full(G_OBJECT(parent), notice_key, notice,
                           [](gpointer p) { delete static_cast<Notice*>(p); });
    notice->revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(notice->revealer),
                                     GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
    gtk_widget_set_halign(notice->revealer, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(notice->revealer, GTK_ALIGN_END);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
    gtk_widget_set_margin_bottom(frame, 12);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    notice->label = gtk_label_new(nullptr);
    gtk_label_set_ellipsize(GTK_LABEL(notice->label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(notice->label), 60);
    gtk_box_pack_start(GTK_BOX(row), notice->label, TRUE, TRUE, 0);
    // No mnemonics: the notice must not take the page's own Alt keys.
    notice->open = gtk_button_new_with_label("Open");
    notice->show = gtk_button_new_with_label("Show in Folder");
    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(close, "Close");
    for (GtkWidget* button : {notice->open, notice->show, close}) {
        gtk_widget_set_focus_on_click(button, FALSE);
        gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
    }
    g_signal_connect(notice->open, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                         auto* n = static_cast<Notice*>(data);
                         g_message("download notice: opening %s", n->path.c_str());
                         show_uri(GTK_WIDGET(b), uri_of(n->path));
                         hide(*n);
                     }),
                     notice);
    g_signal_connect(notice->show, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                         auto* n = static_cast<Notice*>(data);
                         g_message("download notice: showing %s in its folder", n->path.c_str());
                         show_in_folder(GTK_WIDGET(b), n->path);
                         hide(*n);
                     }),
                     notice);
    g_signal_connect(
        close, "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer data) { hide(*static_cast<Notice*>(data)); }), notice);
    gtk_container_set_border_width(GTK_CONTAINER(row), 6);
    gtk_container_add(GTK_CONTAINER(frame), row);
    gtk_container_add(GTK_CONTAINER(notice->revealer), frame);
    gtk_overlay_add_overlay(GTK_OVERLAY(parent), notice->revealer);
    gtk_widget_show_all(frame);
    // Once slid away, out of the way altogether, and the page drawn again
    // where it was: the web view does not repaint what the notice covered
    // by itself.
    g_signal_connect(notice->revealer, "notify::child-revealed",
                     G_CALLBACK(+[](GtkRevealer* revealer, GParamSpec*, gpointer webview) {
                         if (!gtk_revealer_get_child_revealed(revealer) &&
                             !gtk_revealer_get_reveal_child(revealer)) {
                             gtk_widget_hide(GTK_WIDGET(revealer));
                             gtk_widget_queue_draw(GTK_WIDGET(webview));
                         }
                     }),
                     webview);
    return notice;
}

// How the writer knows the folder: its name, or "Home" for the home folder.
std::string folder_name(const std::string& path) {
    gchar* folder = g_path_get_dirname(path.c_str());
    std::string out;
    if (g_strcmp0(folder, g_get_home_dir()) == 0) {
        out = "Home";
    } else {
        gchar* shown = g_filename_display_basename(folder);
        out = shown;
        g_free(shown);
    }
    g_free(folder);
    return out;
}

} // namespace

void tell_download(WebKitWebView* webview, const std::string& path, const std::string& name,
                   bool saved) {
    Notice* notice = webview != nullptr ? notice_of(webview) : nullptr;
    const std::string text = saved          ? "Saved " + name + " in " + folder_name(path)
                             : name.empty() ? std::string("A download could not be saved")
                                            : "Could not save " + name;
    g_message("download notice: %s", text.c_str());
    if (notice == nullptr) {
        return;
    }
    notice->path = saved ? path : "";
    gtk_label_set_text(GTK_LABEL(notice->label), text.c_str());
    gtk_widget_set_visible(notice->open, saved);
    gtk_widget_set_visible(notice->show, saved);
    gtk_widget_show(notice->revealer);
    gtk_revealer_set_reveal_child(GTK_REVEALER(notice->revealer), TRUE);
    if (notice->timer != 0) {
        g_source_remove(notice->timer);
    }
    notice->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, notice_ms,
        [](gpointer data) -> gboolean {
            auto* n = static_cast<Notice*>(data);
            n->timer = 0;
            hide(*n);
            return G_SOURCE_REMOVE;
        },
        notice, nullptr);
}

} // namespace wf::shell::gtk

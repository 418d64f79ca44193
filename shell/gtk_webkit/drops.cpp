// Files dragged onto a window: the shell takes them, not the engine, whose
// default would load a dropped file in place of the page. The engine keeps
// drags that start in its own page and drags that carry no list of URIs (text
// into a field, say). Enter, over, drop and leave go to the host, which hands
// them to the window's listening pages.
//
// GTK 3 sends drag-leave just before drag-drop; the leave is held back until
// the main loop is idle again, and dropped if a drop came in between.
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

struct DropState {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkTargetList* targets = nullptr; // text/uri-list
    bool ours = false;                // this drag is the shell's
    bool entered = false;             // enter has been asked for (its paths are on their way)
    bool dropping = false;            // the drop's paths are on their way
    guint pending_leave = 0;
    int x = 0, y = 0; // physical pixels

    ~DropState() {
        if (pending_leave != 0) {
            g_source_remove(pending_leave);
        }
        gtk_target_list_unref(targets);
    }
};

void report(DropState& s, FileDrop::Kind kind, std::vector<std::string> paths = {}) {
    s.backend->host().file_drop(s.label, FileDrop{kind, std::move(paths), s.x, s.y});
}

void reset(DropState& s) {
    s.ours = s.entered = s.dropping = false;
}

void set_position(DropState& s, GtkWidget* widget, int x, int y) {
    const int scale = gtk_widget_get_scale_factor(widget);
    s.x = x * scale;
    s.y = y * scale;
}

GdkAtom uri_list(GtkWidget* widget, GdkDragContext* context, DropState& s) {
    return gtk_drag_dest_find_target(widget, context, s.targets);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time,
                   gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (!s.ours) {
        // The page's own drags, and drags of anything but URIs, stay the engine's.
        if (gtk_drag_get_source_widget(context) == widget ||
            uri_list(widget, context, s) == GDK_NONE) {
            return FALSE;
        }
        s.ours = true;
    }
    if (s.pending_leave != 0) {
        // Back in before the held-back leave went out: one drag still.
        g_source_remove(s.pending_leave);
        s.pending_leave = 0;
    }
    set_position(s, widget, x, y);
    if (!s.entered) {
        s.entered = true;
        gtk_drag_get_data(widget, context, uri_list(widget, context, s), time);
    } else {
        report(s, FileDrop::Kind::over);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (!s.ours) {
        return;
    }
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (s.pending_leave != 0) {
        return;
    }
    s.pending_leave = g_idle_add(
        [](gpointer data) -> gboolean {
            auto& s = *static_cast<DropState*>(data);
            s.pending_leave = 0;
            if (!s.dropping) {
                report(s, FileDrop::Kind::leave);
                reset(s);
            }
            return G_SOURCE_REMOVE;
        },
        &s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time,
                 gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (!s.ours) {
        return FALSE;
    }
    s.dropping = true;
    set_position(s, widget, x, y);
    GdkAtom target = uri_list(widget, context, s);
    if (target == GDK_NONE) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        reset(s);
        return TRUE;
    }
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
}

std::vector<std::string> paths_of(GtkSelectionData* selection) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (uris == nullptr) {
        return paths;
    }
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
        // Only files are dropped files; a web address in the list is not.
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path != nullptr) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

void on_data(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (!s.ours) {
        return;
    }
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths = paths_of(selection);
    if (s.dropping) {
        report(s, FileDrop::Kind::drop, std::move(paths));
        gtk_drag_finish(context, TRUE, FALSE, time);
        reset(s);
    } else {
        report(s, FileDrop::Kind::enter, std::move(paths));
    }
}

} // namespace

void handle_file_drops(WebKitWebView* webview, GtkBackend& backend, const std::string& label) {
    auto* state = new DropState;
    state->backend = &backend;
    state->label = label;
    state->targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(state->targets, 0);
    g_object_set_data_full(G_OBJECT(webview), "wf-drops", state,
                           [](gpointer p) { delete static_cast<DropState*>(p); });
    // Connected before the engine's own handlers run (they are the class's),
    // so returning TRUE or stopping the emission keeps the drag from it.
    g_signal_connect(webview, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(webview, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(webview, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(webview, "drag-data-received", G_CALLBACK(on_data), state);
}

} // namespace wf::shell::gtk

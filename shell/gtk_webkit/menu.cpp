#include "shell/gtk_webkit/menu.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

using menu::ItemKind;
using menu::MenuNode;
using menu::Predefined;

constexpr std::array<std::pair<std::string_view, guint>, 27> named_keys{{
    {"Space", GDK_KEY_space},
    {"Tab", GDK_KEY_Tab},
    {"Enter", GDK_KEY_Return},
    {"Escape", GDK_KEY_Escape},
    {"Backspace", GDK_KEY_BackSpace},
    {"Delete", GDK_KEY_Delete},
    {"Insert", GDK_KEY_Insert},
    {"Home", GDK_KEY_Home},
    {"End", GDK_KEY_End},
    {"PageUp", GDK_KEY_Page_Up},
    {"PageDown", GDK_KEY_Page_Down},
    {"Up", GDK_KEY_Up},
    {"Down", GDK_KEY_Down},
    {"Left", GDK_KEY_Left},
    {"Right", GDK_KEY_Right},
    {"Plus", GDK_KEY_plus},
    {"Minus", GDK_KEY_minus},
    {"Equal", GDK_KEY_equal},
    {"Comma", GDK_KEY_comma},
    {"Period", GDK_KEY_period},
    {"Slash", GDK_KEY_slash},
    {"Backslash", GDK_KEY_backslash},
    {"Semicolon", GDK_KEY_semicolon},
    {"Quote", GDK_KEY_apostrophe},
    {"Backquote", GDK_KEY_grave},
    {"BracketLeft", GDK_KEY_bracketleft},
    {"BracketRight", GDK_KEY_bracketright},
}};

// What a menu item remembers for its "activate" signal.
struct Activation {
    GtkMenus* menus;
    std::uint64_t token;
    ItemKind kind;
    Predefined predefined;
    std::string window;
};

struct Build {
    GtkMenus* menus;
    std::string window;
    GtkAccelGroup* accel; // null in popups: accelerators are only shown there
};

void on_activate(GtkMenuItem*, gpointer data) {
    const auto* a = static_cast<const Activation*>(data);
    if (a->kind == ItemKind::predefined) {
        a->menus->run_predefined(a->predefined, a->window);
    } else {
        a->menus->activated(a->token);
    }
}

GdkPixbuf* icon_pixbuf(const RgbaImage& image, int side) {
    GBytes* pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* full = gdk_pixbuf_new_from_bytes(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(pixels);
    const double scale = static_cast<double>(side) / std::max(image.width, image.height);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(
        full, std::max(1, static_cast<int>(image.width * scale)),
        std::max(1, static_cast<int>(image.height * scale)), GDK_INTERP_BILINEAR);
    g_object_unref(full);
    return scaled;
}

void fill(GtkMenuShell* shell, const std::vector<MenuNode>& children, const Build& build);

GtkWidget* build_item(const MenuNode& node, const Build& build) {
    if (node.kind == ItemKind::predefined && node.predefined == Predefined::separator) {
        return gtk_separator_menu_item_new();
    }
    GtkWidget* item = nullptr;
    GtkWidget* label = nullptr;
    if (node.kind == ItemKind::check) {
        item = gtk_check_menu_item_new_with_label(node.text.c_str());
        // Before "activate" is connected: setting it emits that signal.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
    } else if (node.kind == ItemKind::icon) {
        item = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (node.icon) {
            int side = 16;
            gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &side, nullptr);
            GdkPixbuf* pixbuf = icon_pixbuf(*node.icon, side);
            gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf), FALSE, FALSE, 0);
            g_object_unref(pixbuf);
        }
        label = gtk_accel_label_new(node.text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
    } else {
        item = gtk_menu_item_new_with_label(node.text.c_str());
    }
    if (label == nullptr) {
        label = gtk_bin_get_child(GTK_BIN(item));
    }
    gtk_widget_set_sensitive(item, node.enabled);

    if (node.kind == ItemKind::submenu) {
        GtkWidget* sub = gtk_menu_new();
        if (build.accel != nullptr) {
            gtk_menu_set_accel_group(GTK_MENU(sub), build.accel);
        }
        fill(GTK_MENU_SHELL(sub), node.children, build);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        return item;
    }
    if (node.accelerator) {
        auto [key, mods] = gdk_accelerator(*node.accelerator);
        if (key != 0 && build.accel != nullptr && gtk_accelerator_valid(key, mods)) {
            gtk_widget_add_accelerator(item, "activate", build.accel, key, mods, GTK_ACCEL_VISIBLE);
        } else if (key != 0 && label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
        }
    }
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_activate),
        new Activation{build.menus, node.token, node.kind, node.predefined, build.window},
        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, G_CONNECT_DEFAULT);
    return item;
}

void fill(GtkMenuShell* shell, const std::vector<MenuNode>& children, const Build& build) {
    for (const auto& child : children) {
        gtk_menu_shell_append(shell, build_item(child, build));
    }
}

} // namespace

std::pair<guint, GdkModifierType> gdk_accelerator(const menu::Accelerator& accelerator) {
    guint mods = 0;
    if ((accelerator.modifiers & menu::Accelerator::ctrl) != 0) {
        mods |= GDK_CONTROL_MASK;
    }
    if ((accelerator.modifiers & menu::Accelerator::shift) != 0) {
        mods |= GDK_SHIFT_MASK;
    }
    if ((accelerator.modifiers & menu::Accelerator::alt) != 0) {
        mods |= GDK_MOD1_MASK;
    }
    if ((accelerator.modifiers & menu::Accelerator::super) != 0) {
        mods |= GDK_SUPER_MASK;
    }
    const std::string& key = accelerator.key;
    guint keyval = 0;
    if (key.size() == 1) {
        keyval = gdk_unicode_to_keyval(
            static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
    } else if (key.size() >= 2 && key[0] == 'F' &&
               std::isdigit(static_cast<unsigned char>(key[1]))) {
        keyval = GDK_KEY_F1 + static_cast<guint>(std::stoi(key.substr(1)) - 1);
    } else {
        for (const auto& [name, value] : named_keys) {
            if (name == key) {
                keyval = value;
            }
        }
    }
    return {keyval, static_cast<GdkModifierType>(mods)};
}

GtkMenus::GtkMenus(GtkBackend& backend)
    : backend_(backend), trays_(StatusNotifierTrays::Callbacks{
                             [this](std::uint64_t token) { report_activation(token); },
                             [this](Predefined which) { run_predefined(which, ""); },
                             [this](std::uint64_t tray, const menu::TrayEvent& event) {
                                 report_tray_event(tray, event);
                             }}) {}

GtkMenus::~GtkMenus() = default;

menu::MenuPlatform* GtkBackend::menus() {
    if (!menus_) {
        menus_ = std::make_unique<GtkMenus>(*this);
    }
    return menus_.get();
}

GtkWidget* GtkMenus::menu_bar(std::string_view window) const {
    auto it = bars_.find(window);
    return it == bars_.end() ? nullptr : it->second.bar;
}

Status GtkMenus::set_window_menu(std::string_view window, const MenuNode* node) {
    GtkWindow* w = backend_.gtk_window(window);
    GtkBox* box = backend_.content_box(window);
    auto it = bars_.find(window);
    if (w == nullptr || box == nullptr) {
        if (it != bars_.end()) {
            g_object_unref(it->second.accel); // the widgets went with the window
            bars_.erase(it);
        }
        if (node == nullptr) {
            return ok();
        }
        return Error{"window not found: " + std::string(window)};
    }
    int old_height = 0;
    if (it != bars_.end()) {
        old_height = it->second.height;
        gtk_widget_destroy(it->second.bar);
        gtk_window_remove_accel_group(w, it->second.accel);
        g_object_unref(it->second.accel);
        bars_.erase(it);
    }
    if (node == nullptr) {
        resize_for_bar(std::string(window), old_height, 0);
        return ok();
    }
    Bar bar;
    bar.accel = gtk_accel_group_new();
    gtk_window_add_accel_group(w, bar.accel);
    bar.bar = gtk_menu_bar_new();
    fill(GTK_MENU_SHELL(bar.bar), node->children, Build{this, std::string(window), bar.accel});
    gtk_box_pack_start(box, bar.bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(box, bar.bar, 0);
    gtk_widget_show_all(bar.bar);
    int minimum = 0;
    gtk_widget_get_preferred_height(bar.bar, &minimum, &bar.height);
    bars_.emplace(std::string(window), bar);
    resize_for_bar(std::string(window), old_height, bar.height);
    return ok();
}

void GtkMenus::resize_for_bar(const std::string& window, int old_height, int new_height) {
    const int delta = new_height - old_height;
    GtkWindow* w = backend_.gtk_window(window);
    if (delta == 0 || w == nullptr) {
        return;
    }
    // The window's size limits are the web view's: they move with the bar.
    if (const WindowDefinition* found = backend_.definition(window)) {
        const WindowDefinition& def = *found;
        GdkGeometry hints{};
        int mask = 0;
        if (def.min_width || def.min_height) {
            hints.min_width = static_cast<int>(def.min_width.value_or(0));
            hints.min_height = static_cast<int>(def.min_height.value_or(0)) + new_height;
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (def.max_width || def.max_height) {
            hints.max_width = def.max_width ? static_cast<int>(*def.max_width) : G_MAXINT16;
            hints.max_height =
                def.max_height ? static_cast<int>(*def.max_height) + new_height : G_MAXINT16;
            mask |= GDK_HINT_MAX_SIZE;
        }
        if (mask != 0) {
            gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
        }
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    const int state = gdk != nullptr ? gdk_window_get_state(gdk) : 0;
    if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                  GDK_WINDOW_STATE_TILED)) != 0) {
        return; // the screen decides the size; the web view gives way
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_resize(w, width, std::max(1, height + delta));
}

Status GtkMenus::popup(std::string_view window, const MenuNode& node,
                       std::optional<std::pair<double, double>> at) {
    GtkWindow* w = backend_.gtk_window(window);
    if (w == nullptr) {
        return Error{"window not found: " + std::string(window)};
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(w))) {
        return Error{"the window is not shown, so no menu can open over it"};
    }
    GtkWidget* m = gtk_menu_new();
    fill(GTK_MENU_SHELL(m), node.children, Build{this, std::string(window), nullptr});
    gtk_menu_attach_to_widget(GTK_MENU(m), GTK_WIDGET(w), nullptr);
    gtk_widget_show_all(m);
    // Destroyed once closed, but not before the chosen item's "activate",
    // which GTK emits after "deactivate".
    g_signal_connect(m, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(
                             [](gpointer data) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(data));
                                 g_object_unref(data);
                                 return G_SOURCE_REMOVE;
                             },
                             g_object_ref(shell));
                     }),
                     nullptr);
    g_signal_connect(m, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto* self = static_cast<GtkMenus*>(data);
                         if (self->last_popup() == widget) {
                             self->forget_popup();
                         }
                     }),
                     this);
    popup_ = m;
    if (at) {
        const GdkRectangle rect{static_cast<int>(at->first), static_cast<int>(at->second), 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(m), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(m), nullptr);
    }
    if (!gtk_widget_get_visible(m)) {
        gtk_widget_destroy(m);
        return Error{"the menu could not be opened: the pointer and keyboard are held elsewhere"};
    }
    return ok();
}

void GtkMenus::run_predefined(Predefined which, const std::string& window) {
    std::string label = window;
    if (backend_.gtk_window(label) == nullptr) {
        const auto open = backend_.labels();
        label = open.empty() ? "" : open.front();
    }
    GtkWindow* w = backend_.gtk_window(label);
    WebKitWebView* view = backend_.webview(label);
    auto edit = [&](const char* command) {
        if (view != nullptr) {
            webkit_web_view_execute_editing_command(view, command);
        }
    };
    switch (which) {
    case Predefined::separator:
        break;
    case Predefined::copy:
        edit(WEBKIT_EDITING_COMMAND_COPY);
        break;
    case Predefined::cut:
        edit(WEBKIT_EDITING_COMMAND_CUT);
        break;
    case Predefined::paste:
        edit(WEBKIT_EDITING_COMMAND_PASTE);
        break;
    case Predefined::select_all:
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    case Predefined::undo:
        edit(WEBKIT_EDITING_COMMAND_UNDO);
        break;
    case Predefined::redo:
        edit(WEBKIT_EDITING_COMMAND_REDO);
        break;
    case Predefined::minimize:
        if (w != nullptr) {
            gtk_window_iconify(w);
        }
        break;
    case Predefined::close_window:
        if (w != nullptr) {
            gtk_window_close(w);
        }
        break;
    case Predefined::quit: {
        // As if the user closed each window: the last one ends the run.
        // A copy: each close takes its window out of the backend's list.
        for (const auto& l : backend_.labels()) {
            if (GtkWindow* each = backend_.gtk_window(l)) {
                gtk_window_close(each);
            }
        }
        break;
    }
    case Predefined::about: {
        const menu::AppInfo& app = this->app();
        gtk_show_about_dialog(w, "program-name", app.name.c_str(), "version", app.version.c_str(),
                              nullptr);
        break;
    }
    }
}

Status GtkMenus::tray_add(std::uint64_t tray, const menu::TrayPlan& plan) {
    return trays_.add(tray, plan);
}

Status GtkMenus::tray_update(std::uint64_t tray, const menu::TrayPlan& plan) {
    return trays_.update(tray, plan);
}

void GtkMenus::tray_remove(std::uint64_t tray) {
    trays_.remove(tray);
}

} // namespace wf::shell::gtk

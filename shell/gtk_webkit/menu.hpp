// Menus on GTK 3: a menu bar above a window's web view, popup menus, and the
// tray icons (tray.hpp), behind the portable menu platform.
//
// The window keeps its web view's size: when a bar arrives the window grows
// by the bar's height (unless maximised or full screen, where the screen
// decides), and the window's minimum height grows with it, so the web view
// keeps the window definition's size and minimum. When the bar goes the
// window shrinks back.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk_webkit/tray.hpp"
#include "shell/menu/platform.hpp"

namespace wf::shell::gtk {

class GtkBackend;

// GDK's key value and modifiers for an accelerator; a key value of 0 when
// GDK has no such key.
std::pair<guint, GdkModifierType> gdk_accelerator(const menu::Accelerator& accelerator);

class GtkMenus final : public menu::MenuPlatform {
  public:
    explicit GtkMenus(GtkBackend& backend);
    ~GtkMenus() override;

    Status set_window_menu(std::string_view window, const menu::MenuNode* menu) override;
    Status popup(std::string_view window, const menu::MenuNode& menu,
                 std::optional<std::pair<double, double>> at) override;
    Status tray_add(std::uint64_t tray, const menu::TrayPlan& plan) override;
    Status tray_update(std::uint64_t tray, const menu::TrayPlan& plan) override;
    void tray_remove(std::uint64_t tray) override;

    // For tests: the window's menu bar and the last popup menu, or null.
    GtkWidget* menu_bar(std::string_view window) const;
    GtkWidget* last_popup() const { return popup_; }
    void forget_popup() { popup_ = nullptr; }
    StatusNotifierTrays& trays() { return trays_; }

    // What a predefined item does to its window (any window for "" or an
    // unknown label).
    void run_predefined(menu::Predefined which, const std::string& window);
    void activated(std::uint64_t token) const { report_activation(token); }

  private:
    struct Bar {
        GtkWidget* bar = nullptr;
        GtkAccelGroup* accel = nullptr;
        int height = 0;
    };
    void resize_for_bar(const std::string& window, int old_height, int new_height);

    GtkBackend& backend_;
    std::map<std::string, Bar, std::less<>> bars_;
    GtkWidget* popup_ = nullptr;
    StatusNotifierTrays trays_;
};

} // namespace wf::shell::gtk

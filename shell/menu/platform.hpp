// What a platform does with the menus and tray icons that pages build: it
// shows copies of the portable model (shell/menu/model.hpp) and reports back
// which item the user picked and what happened to a tray icon.
//
// The model never hands out live objects: every call carries a snapshot
// (MenuNode, TrayPlan), and the platform rebuilds its native menu from it.
// Items are named by tokens, unique for the run; the platform reports a
// token, and the core decides whether the item still exists. Predefined items
// (copy, quit, about...) act on their window through the platform alone and
// are never reported.
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "shell/backend/backend.hpp"
#include "shell/menu/accelerator.hpp"

namespace wf::shell::menu {

enum class ItemKind { menu, submenu, text, check, icon, predefined };

enum class Predefined {
    separator,
    copy,
    cut,
    paste,
    select_all,
    undo,
    redo,
    minimize,
    close_window,
    quit,
    about,
};

struct MenuNode {
    std::uint64_t token = 0;
    ItemKind kind = ItemKind::text;
    Predefined predefined = Predefined::separator; // for ItemKind::predefined
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    std::shared_ptr<const RgbaImage> icon; // icon items; null when none
    std::vector<MenuNode> children;        // menus and submenus
};

struct TrayPlan {
    std::string id;
    std::shared_ptr<const RgbaImage> icon;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    bool visible = true;
    bool menu_on_left_click = true;
    std::optional<MenuNode> menu;
};

struct TrayEvent {
    enum class Type { click, double_click, enter, leave };
    enum class Button { left, right, middle };
    Type type = Type::click;
    Button button = Button::left;
    // Physical pixels in the virtual screen's coordinates, as the system
    // reports where the pointer was.
    double x = 0, y = 0;
};

// What the About item shows.
struct AppInfo {
    std::string name;
    std::string version;
};

class MenuEventSink {
  public:
    virtual ~MenuEventSink() = default;
    virtual void item_activated(std::uint64_t token) = 0;
    virtual void tray_event(std::uint64_t tray, const TrayEvent& event) = 0;
};

class MenuPlatform {
  public:
    virtual ~MenuPlatform() = default;

    // The core registers itself once; the platform never keeps it alive.
    void bind(std::weak_ptr<MenuEventSink> sink, AppInfo app) {
        sink_ = std::move(sink);
        app_ = std::move(app);
    }

    // Shows `menu` as the window's menu bar, replacing any; null removes it.
    // A window that does not exist (any more) is not an error when removing.
    virtual Status set_window_menu(std::string_view window, const MenuNode* menu) = 0;
    // Opens `menu` over the window: at `at` (logical pixels from the top left
    // of the window's inner area), or at the pointer. May return before the
    // user picks anything.
    virtual Status popup(std::string_view window, const MenuNode& menu,
                         std::optional<std::pair<double, double>> at) = 0;

    // Fails, and shows nothing, where no tray host can show the icon.
    virtual Status tray_add(std::uint64_t tray, const TrayPlan& plan) = 0;
    virtual Status tray_update(std::uint64_t tray, const TrayPlan& plan) = 0;
    virtual void tray_remove(std::uint64_t tray) = 0;

  protected:
    const AppInfo& app() const { return app_; }
    void report_activation(std::uint64_t token) const {
        if (auto sink = sink_.lock()) {
            sink->item_activated(token);
        }
    }
    void report_tray_event(std::uint64_t tray, const TrayEvent& event) const {
        if (auto sink = sink_.lock()) {
            sink->tray_event(tray, event);
        }
    }

  private:
    std::weak_ptr<MenuEventSink> sink_;
    AppInfo app_;
};

} // namespace wf::shell::menu

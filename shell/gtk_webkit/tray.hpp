// Tray icons on Linux desktops: StatusNotifierItem objects on the session
// bus, registered with the desktop's org.kde.StatusNotifierWatcher, each with
// its menu exported as com.canonical.dbusmenu. Spoken through GIO directly:
// the protocol is a handful of properties and methods, smaller than pulling
// in an indicator library and its own copy of GTK menus.
//
// What the protocol cannot tell: double clicks, and the pointer entering or
// leaving the icon. Hosts report a primary click (Activate), a middle click
// (SecondaryActivate) and, for icons without a menu, a right click
// (ContextMenu).
//
// Main thread only; D-Bus calls are answered on the thread-default main
// context of the thread that added the first icon.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/menu/platform.hpp"

namespace wf::shell::gtk {

class StatusNotifierTrays {
  public:
    struct Callbacks {
        std::function<void(std::uint64_t token)> item_activated;
        std::function<void(menu::Predefined)> predefined;
        std::function<void(std::uint64_t tray, const menu::TrayEvent&)> tray_event;
    };

    // `bus_address`: the bus to use (tests start a private one); empty means
    // the session bus, reached when the first icon is added. Each icon gets a
    // connection of its own: its bus name going away is how the watcher
    // learns that the icon is gone.
    explicit StatusNotifierTrays(Callbacks callbacks, std::string bus_address = {});
    ~StatusNotifierTrays();
    StatusNotifierTrays(const StatusNotifierTrays&) = delete;
    StatusNotifierTrays& operator=(const StatusNotifierTrays&) = delete;

    // Fails, exporting nothing, when no tray host is running.
    Status add(std::uint64_t tray, const menu::TrayPlan& plan);
    Status update(std::uint64_t tray, const menu::TrayPlan& plan);
    void remove(std::uint64_t tray);

    // Where an icon's object and menu live on its connection.
    static constexpr const char* item_path = "/StatusNotifierItem";
    static constexpr const char* menu_path = "/StatusNotifierItem/Menu";

    struct Icon; // one exported icon; public for the D-Bus callbacks

    // The bus name the icon was registered under.
    std::string bus_name(std::uint64_t tray) const;

  private:
    Status connect();
    Status check_host() const;
    void register_with_watcher(const Icon& icon) const;

    Callbacks callbacks_;
    std::string address_;
    GDBusConnection* bus_ = nullptr; // for questions to the bus and the watcher
    guint watcher_subscription_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Icon>> icons_;
};

} // namespace wf::shell::gtk

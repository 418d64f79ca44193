// A menu platform without a display: records what the shell asks it to show
// and lets a test play the user picking an item or clicking a tray icon.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/menu/platform.hpp"

namespace wf::shell::test {

// Stands in for the real menu platform by keeping what it is told to show in public maps and
// lists, which a test reads back. Calls from the shell fill them, while pick and tray_event go the
// other way and report user actions through the base class. The windows set and tray_host decide
// which calls fail, so a test sets them before acting.
class FakeMenus final : public menu::MenuPlatform {
  public:
    Status set_window_menu(std::string_view window, const menu::MenuNode* node) override {
        if (!windows.contains(std::string(window))) {
            // Clearing the menu of an unknown window succeeds, while setting one is an error.
            // Neither counts in bar_updates.
            if (node == nullptr) {
                return ok();
            }
            return Error{"window not found: " + std::string(window)};
        }
        ++bar_updates;
        if (node == nullptr) {
            bars.erase(std::string(window));
        } else {
            // Stores a copy, so the recorded menu does not depend on how long the caller keeps the
            // node.
            bars[std::string(window)] = *node;
        }
        return ok();
    }
    Status popup(std::string_view window, const menu::MenuNode& node,
                 std::optional<std::pair<double, double>> at) override {
        if (!windows.contains(std::string(window))) {
            return Error{"window not found: " + std::string(window)};
        }
        popups.push_back({std::string(window), node, at});
        return ok();
    }
    Status tray_add(std::uint64_t tray, const menu::TrayPlan& plan) override {
        if (!tray_host) {
            return Error{"no tray host is running"};
        }
        trays[tray] = plan;
        return ok();
    }
    Status tray_update(std::uint64_t tray, const menu::TrayPlan& plan) override {
        // at() throws std::out_of_range for a tray that was never added, so an update before
        // tray_add cannot quietly create an entry.
        trays.at(tray) = plan;
        return ok();
    }
    void tray_remove(std::uint64_t tray) override { trays.erase(tray); }

    void pick(std::uint64_t token) const { report_activation(token); }
    void tray_event(std::uint64_t tray, const menu::TrayEvent& event) const {
        report_tray_event(tray, event);
    }

    struct Popup {
        std::string window;
        menu::MenuNode menu;
        std::optional<std::pair<double, double>> at;
    };
    std::set<std::string> windows{"main"};
    bool tray_host = true;
    int bar_updates = 0;
    std::map<std::string, menu::MenuNode> bars;
    std::vector<Popup> popups;
    std::map<std::uint64_t, menu::TrayPlan> trays;
};

} // namespace wf::shell::test

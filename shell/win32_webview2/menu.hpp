// Menus on Win32: a window menu (SetMenu) with its accelerator table, popup
// menus (TrackPopupMenuEx), and tray icons (Shell_NotifyIconW), behind the
// portable menu platform.
//
// Native menus are built from snapshots; WM_COMMAND's 16-bit command ids are
// handed out per build and mapped back to item tokens. The window keeps its
// inner area when a menu bar arrives: the frame grows by the bar (unless
// maximised or minimised), and the minimum tracking size with it, so the web
// view keeps the window definition's size and minimum.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/menu/platform.hpp"

namespace wf::shell::win32 {

class Win32Menus final : public menu::MenuPlatform {
  public:
    struct Windows {
        std::function<HWND(std::string_view label)> find;
        std::function<std::vector<HWND>()> all;
    };
    explicit Win32Menus(Windows windows);
    ~Win32Menus() override;
    Win32Menus(const Win32Menus&) = delete;
    Win32Menus& operator=(const Win32Menus&) = delete;

    Status set_window_menu(std::string_view window, const menu::MenuNode* menu) override;
    Status popup(std::string_view window, const menu::MenuNode& menu,
                 std::optional<std::pair<double, double>> at) override;
    Status tray_add(std::uint64_t tray, const menu::TrayPlan& plan) override;
    Status tray_update(std::uint64_t tray, const menu::TrayPlan& plan) override;
    void tray_remove(std::uint64_t tray) override;

    // The message loop asks first: a key press that is an accelerator of a
    // window menu becomes that item's command.
    bool translate_accelerator(MSG& msg);
    // A key that went down while the web view of `window` had the focus,
    // which the engine reports instead of our message loop: when it is an
    // accelerator of that window's menu, its command is posted to the
    // window (nothing runs before this returns) and the answer is true.
    bool post_accelerator(HWND window, UINT msg, WPARAM virtual_key);

    // For tests: a window menu's accelerator table, and the height the bar
    // added to the frame, in physical pixels.
    HACCEL accelerators(std::string_view window) const;
    int bar_height(std::string_view window) const;

    // For the window and tray procedures.
    struct Command {
        std::uint64_t token = 0;
        menu::ItemKind kind = menu::ItemKind::text;
        menu::Predefined predefined = menu::Predefined::separator;
        HWND window = nullptr; // predefined items act on it
        HMENU menu = nullptr;  // the native menu holding the item
    };
    bool dispatch(UINT id);
    void on_window_gone(HWND hwnd);
    void add_bar_height(HWND hwnd, MINMAXINFO& info) const;
    LRESULT tray_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  private:
    // Everything one native menu tree holds, freed together.
    struct Built {
        HMENU menu = nullptr;
        std::vector<UINT> ids;
        std::vector<HBITMAP> bitmaps;
        std::vector<ACCEL> accels;
    };
    struct Bar {
        HWND hwnd = nullptr;
        Built built;
        HACCEL accel = nullptr;
        int height = 0;
    };
    struct Tray {
        UINT id = 0;
        menu::TrayPlan plan;
        HICON icon = nullptr;
        bool inside = false;
    };

    void fill(HMENU menu, const menu::MenuNode& node, HWND window, Built& built);
    Built build(const menu::MenuNode& node, bool bar, HWND window);
    void release(Built& built);
    UINT next_command_id();
    void run_predefined(menu::Predefined which, HWND window);
    void show_tray_menu(const Tray& tray);
    Status ensure_tray_window();
    NOTIFYICONDATAW notify_data(const Tray& tray) const;
    Tray* tray_by_id(UINT id);

    Windows windows_;
    std::map<UINT, Command> commands_;
    UINT last_command_id_ = 0;
    std::map<std::string, Bar, std::less<>> bars_;
    std::map<std::uint64_t, Tray> trays_;
    UINT next_tray_id_ = 1;
    HWND tray_window_ = nullptr;
    UINT taskbar_created_ = 0;
};

} // namespace wf::shell::win32

// The portable model of the menus and tray icons that pages build. Each menu,
// item and tray icon is a resource of the page that made it (its id, "rid",
// is how the page names it) and goes when the page lets go of it, navigates
// away or loses its window.
//
// Ownership: a menu or submenu owns its items; an item sits in at most one
// menu at a time, so the items form trees and a cycle can be refused by
// walking up from the new parent. A window's menu bar and a popup only show
// a menu: when the page closes the menu, the bar goes too. A tray icon owns
// its menu.
//
// The platform (shell/menu/platform.hpp) gets snapshots. After every change
// the hub sends a fresh snapshot to every window bar and tray icon that shows
// the changed tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/commands/state.hpp"
#include "shell/menu/platform.hpp"

namespace wf::shell {
struct AppCore;
}

namespace wf::shell::menu {

inline constexpr std::size_t max_text_bytes = 1024;
inline constexpr std::size_t max_tooltip_bytes = 4096;
inline constexpr std::size_t max_id_bytes = 256;
// Deeper menus help nobody and every platform walks them recursively.
inline constexpr std::size_t max_depth = 16;
// Each icon costs a bus connection (Linux) or a shell icon slot (Windows).
inline constexpr std::size_t max_trays_per_page = 16;

// Page events: "wrenfold://menu" with {"id": item id} when the user picks an
// item, "wrenfold://tray" with {"id": tray id, "type": ..., ...} for tray
// icons.
inline constexpr std::string_view menu_event = "wrenfold://menu";
inline constexpr std::string_view tray_event_name = "wrenfold://tray";

class Hub;

struct Item final : cmd::Resource {
    static constexpr std::string_view kind_name = "menu item";

    Item(std::shared_ptr<Hub> hub, ItemKind kind, std::string id);
    ~Item() override;
    std::string_view kind() const override;
    std::size_t bytes() const override;

    bool is_container() const { return type == ItemKind::menu || type == ItemKind::submenu; }
    bool has_text() const {
        return type != ItemKind::menu &&
               !(type == ItemKind::predefined && predefined == Predefined::separator);
    }
    // The menu at the top of this item's tree (itself when it has no parent).
    const Item& root() const;
    std::size_t height() const; // 1 for an item without children
    std::size_t depth() const;  // 1 for an item without a parent
    MenuNode snapshot() const;

    const std::shared_ptr<Hub> hub;
    const ItemKind type;
    const std::uint64_t token;
    Predefined predefined = Predefined::separator;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    std::shared_ptr<const RgbaImage> icon;
    std::vector<std::shared_ptr<Item>> children;
    std::weak_ptr<Item> parent;
    // The page's handle and the page that holds it.
    std::uint64_t rid = 0;
    std::string webview;
};

// What a page sets on a tray icon.
struct TrayOptions {
    std::shared_ptr<const RgbaImage> icon;
    bool icon_as_template = false; // only macOS draws template images
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<std::string> temp_dir; // kept; icons travel as pixels here
    bool visible = true;
    bool menu_on_left_click = true;
    std::shared_ptr<Item> menu;
};

struct Tray final : cmd::Resource {
    static constexpr std::string_view kind_name = "tray icon";

    Tray(std::shared_ptr<Hub> hub, std::string id);
    ~Tray() override;
    std::string_view kind() const override { return kind_name; }
    std::size_t bytes() const override;
    TrayPlan plan() const;

    const std::shared_ptr<Hub> hub;
    const std::uint64_t token;
    std::string id;
    TrayOptions options;
    bool shown = false; // the platform accepted it
    std::uint64_t rid = 0;
    std::string webview;
};

// Run-wide registry of live items, window menus and tray icons, and the sink
// of the platform's reports. Guarded by the command state's mutex like the
// rest of it.
class Hub final : public MenuEventSink, public std::enable_shared_from_this<Hub> {
  public:
    // Ties the hub to the running application and its platform; null when
    // the platform has no menus.
    MenuPlatform* bind(AppCore& core);
    MenuPlatform* platform() const;
    std::uint64_t next_token() { return next_token_++; }

    // The window showing `menu`, if any, and the menu a window shows.
    std::shared_ptr<Item> window_menu(std::string_view window) const;
    Status set_window_menu(std::string_view window, const std::shared_ptr<Item>& menu);
    // Sends a fresh snapshot to every bar and tray icon that shows the tree
    // holding `changed`.
    void refresh(const Item& changed);
    void refresh(const Tray& tray);

    std::shared_ptr<Tray> tray_by_id(std::string_view id, std::string_view webview) const;
    std::size_t tray_count(std::string_view webview) const;

    // For Item and Tray.
    void item_created(const std::shared_ptr<Item>& item);
    void item_gone(const Item& item);
    void tray_created(const std::shared_ptr<Tray>& tray);
    void tray_gone(const Tray& tray);

    // MenuEventSink: main thread, outside any lock.
    void item_activated(std::uint64_t token) override;
    void tray_event(std::uint64_t tray, const TrayEvent& event) override;

  private:
    std::weak_ptr<AppCore> core_;
    std::uint64_t next_token_ = 1;
    std::map<std::uint64_t, std::weak_ptr<Item>> items_;
    std::map<std::string, std::weak_ptr<Item>, std::less<>> window_menus_;
    std::map<std::uint64_t, std::weak_ptr<Tray>> trays_;
};

// The page-facing names of item kinds and predefined items.
std::string_view kind_name(ItemKind kind);
std::optional<ItemKind> parse_kind(std::string_view name);
std::string_view predefined_name(Predefined p);
std::optional<Predefined> parse_predefined(std::string_view name);
// What a predefined item says unless the page gives a text.
std::string default_text(Predefined p, std::string_view app_name);

// Page text for menus and trays: bounded, valid UTF-8, no NUL (which every
// toolkit would cut the text at).
Status check_text(std::string_view what, std::string_view text, std::size_t max_bytes);

} // namespace wf::shell::menu

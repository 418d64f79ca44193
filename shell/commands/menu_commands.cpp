// Area "menu": menus, submenus and their items, built by pages and shown as a
// window's menu bar or as a popup. Picking an item sends the page event
// "wrenfold://menu" with the item's id.
#include <algorithm>
#include <utility>

#include "shell/backend/unsupported.hpp"
#include "shell/commands/menu_support.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell::cmd {
namespace {

using menu::Item;
using menu::ItemKind;
using ItemPtr = std::shared_ptr<Item>;

std::shared_ptr<Item> make_item(Context& c, menu::Hub& hub, ItemKind kind) {
    auto item = std::make_shared<Item>(hub.shared_from_this(), kind, std::string());
    item->webview = c.call.caller.webview;
    hub.item_created(item);
    return item;
}

Error wrong_kind(const Item& item, std::string_view what) {
    return Error{"resource " + std::to_string(item.rid) + " is a " + std::string(item.kind()) +
                 ", which " + std::string(what)};
}

Status check_text_arg(std::string_view text) {
    return menu::check_text("the menu text", text, menu::max_text_bytes);
}

// Reads "items": resource ids of items to put into `parent`, all checked
// before any is moved.
Result<std::vector<ItemPtr>> items_for(Context& c, const Item& parent) {
    const json* value = c.args.find("items");
    if (value == nullptr) {
        return Error{"missing argument \"items\""};
    }
    if (!value->is_array()) {
        return Error{"argument \"items\" must be a list of menu item resource ids"};
    }
    if (!parent.is_container()) {
        return wrong_kind(parent, "cannot hold items");
    }
    std::vector<ItemPtr> out;
    for (std::size_t i = 0; i < value->size(); ++i) {
        auto child = [&]() -> Result<ItemPtr> {
            auto rid = Args(json{{"item", (*value)[i]}}).integer("item", 1, max_id);
            if (!rid) {
                return Error{"argument \"items\" item " + std::to_string(i) +
                             " must be a resource id"};
            }
            return c.state->resources.get<Item>(*rid, c.call.caller.webview);
        }();
        if (!child) {
            return child.error();
        }
        const ItemPtr& item = *child;
        if (item->type == ItemKind::menu) {
            return Error{"resource " + std::to_string(item->rid) +
                         " is a Menu, which cannot be an item of another menu (use a Submenu)"};
        }
        if (!item->parent.expired() ||
            std::any_of(out.begin(), out.end(), [&](const ItemPtr& o) { return o == item; })) {
            return Error{"item " + std::to_string(item->rid) +
                         " is already in a menu; remove it from there first"};
        }
        // Refusing the item when the parent lies inside it (or is it) keeps
        // the menus trees: a cycle would never end a walk down the menu.
        for (const Item* at = &parent; at != nullptr;) {
            if (at == item.get()) {
                return Error{"item " + std::to_string(item->rid) +
                             " contains the menu it would be put into: menus cannot contain "
                             "themselves"};
            }
            auto up = at->parent.lock();
            at = up.get();
        }
        if (parent.depth() + item->height() > menu::max_depth) {
            return Error{"menus may nest at most " + std::to_string(menu::max_depth) +
                         " levels deep"};
        }
        out.push_back(item);
    }
    return out;
}

Result<json> put_items(Context& c, menu::Hub& hub, const ItemPtr& parent,
                       std::optional<std::size_t> position) {
    auto items = items_for(c, *parent);
    if (!items) {
        return items.error();
    }
    const std::size_t at =
        std::min(position.value_or(parent->children.size()), parent->children.size());
    parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(at),
                            items->begin(), items->end());
    for (const auto& item : *items) {
        item->parent = parent;
    }
    hub.refresh(*parent);
    return json(nullptr);
}

Result<ItemPtr> container_arg(Context& c) {
    auto item = item_arg(c, "rid");
    if (item && !(*item)->is_container()) {
        return wrong_kind(**item, "holds no items");
    }
    return item;
}

Result<json> detach(Context& c, menu::Hub& hub, const ItemPtr& parent, std::size_t index) {
    ItemPtr child = parent->children[index];
    parent->children.erase(parent->children.begin() + static_cast<std::ptrdiff_t>(index));
    child->parent.reset();
    hub.refresh(*parent);
    return item_handle(c, child);
}

// Each option an item takes, as menu:new and its setter read it.
Status write_text(Context& c, Item& item) {
    auto text = c.args.string("text", menu::max_text_bytes);
    if (!text) {
        return text.error();
    }
    if (!item.has_text()) {
        return wrong_kind(item, "has no text");
    }
    if (auto status = check_text_arg(*text); !status) {
        return status;
    }
    item.text = std::move(*text);
    return ok();
}

Status write_enabled(Context& c, Item& item) {
    auto enabled = c.args.boolean("enabled");
    if (!enabled) {
        return enabled.error();
    }
    if (item.type == ItemKind::menu) {
        return wrong_kind(item, "cannot be enabled or disabled");
    }
    item.enabled = *enabled;
    return ok();
}

Status write_checked(Context& c, Item& item) {
    auto checked = c.args.boolean("checked");
    if (!checked) {
        return checked.error();
    }
    if (item.type != ItemKind::check) {
        return wrong_kind(item, "has no checked state (only Check items have)");
    }
    item.checked = *checked;
    return ok();
}

// Null or absent removes the accelerator.
Status write_accelerator(Context& c, Item& item) {
    const json* accel = c.args.find("accelerator");
    if (accel != nullptr && !accel->is_string()) {
        return Error{"argument \"accelerator\" must be a string or null"};
    }
    if (item.is_container() || !item.has_text()) {
        return wrong_kind(item, "takes no accelerator");
    }
    if (accel == nullptr) {
        item.accelerator.reset();
        return ok();
    }
    auto parsed = menu::parse_accelerator(accel->get_ref<const std::string&>());
    if (!parsed) {
        return parsed.error();
    }
    item.accelerator = std::move(*parsed);
    return ok();
}

// Null or absent removes the icon.
Status write_icon(Context& c, Item& item) {
    if (item.type != ItemKind::icon) {
        return wrong_kind(item, "takes no icon (only Icon items do)");
    }
    const json* icon = c.args.find("icon");
    auto image = icon_arg(c, icon != nullptr ? *icon : json());
    if (!image) {
        return image.error();
    }
    item.icon = std::move(*image);
    return ok();
}

using Write = Status (*)(Context&, Item&);
constexpr std::pair<std::string_view, Write> item_options[] = {
    {"text", write_text},       {"enabled", write_enabled},
    {"checked", write_checked}, {"accelerator", write_accelerator},
    {"icon", write_icon},
};

// The options a new item is given (null counts as not given), in the order
// above.
Status apply_options(Context& c, Item& item) {
    for (const auto& [name, write] : item_options) {
        if (c.args.find(name) != nullptr) {
            if (auto status = write(c, item); !status) {
                return status;
            }
        }
    }
    return ok();
}

Result<json> new_item(Context& c, menu::Hub& hub) {
    auto kind_text = c.args.string("kind", 32);
    if (!kind_text) {
        return kind_text.error();
    }
    auto kind = menu::parse_kind(*kind_text);
    if (!kind) {
        return Error{"unknown menu item kind; expected Menu, Submenu, MenuItem, Check, Icon or "
                     "Predefined"};
    }
    ItemPtr item = make_item(c, hub, *kind);
    auto id = id_arg(c, item->token);
    if (!id) {
        return id.error();
    }
    item->id = std::move(*id);
    if (*kind == ItemKind::predefined) {
        auto which = c.args.string("item", 32);
        if (!which) {
            return which.error();
        }
        auto predefined = menu::parse_predefined(*which);
        if (!predefined) {
            return Error{"unknown predefined item; expected Separator, Copy, Cut, Paste, "
                         "SelectAll, Undo, Redo, Minimize, CloseWindow, Quit or About"};
        }
        item->predefined = *predefined;
        item->text = menu::default_text(*predefined, c.core.definition.package.name);
    } else if (c.args.find("item") != nullptr) {
        return Error{"argument \"item\" names a predefined item: only for kind Predefined"};
    }
    if (auto status = apply_options(c, *item); !status) {
        return status.error();
    }
    if (c.args.find("items") != nullptr) {
        if (auto put = put_items(c, hub, item, std::nullopt); !put) {
            return put.error();
        }
    }
    return item_handle(c, item);
}

// The menu a desktop user expects when the application gives none.
Result<json> default_menu(Context& c, menu::Hub& hub) {
    using menu::Predefined;
    ItemPtr bar = make_item(c, hub, ItemKind::menu);
    bar->id = "wf-" + std::to_string(bar->token);
    const std::string& name = c.core.definition.package.name;
    const std::pair<std::string_view, std::vector<Predefined>> groups[] = {
        {"File", {Predefined::close_window, Predefined::separator, Predefined::quit}},
        {"Edit",
         {Predefined::undo, Predefined::redo, Predefined::separator, Predefined::cut,
          Predefined::copy, Predefined::paste, Predefined::separator, Predefined::select_all}},
        {"Window", {Predefined::minimize}},
        {"Help", {Predefined::about}},
    };
    for (const auto& [title, entries] : groups) {
        ItemPtr sub = make_item(c, hub, ItemKind::submenu);
        sub->id = "wf-" + std::to_string(sub->token);
        sub->text = std::string(title);
        for (Predefined p : entries) {
            ItemPtr entry = make_item(c, hub, ItemKind::predefined);
            entry->id = "wf-" + std::to_string(entry->token);
            entry->predefined = p;
            entry->text = menu::default_text(p, name);
            entry->parent = sub;
            sub->children.push_back(entry);
        }
        sub->parent = bar;
        bar->children.push_back(sub);
    }
    return item_handle(c, bar);
}

const Item* find_by_id(const Item& in, std::string_view id) {
    for (const auto& child : in.children) {
        if (child->id == id) {
            return child.get();
        }
        if (const Item* found = find_by_id(*child, id)) {
            return found;
        }
    }
    return nullptr;
}

Result<std::size_t> position_arg(Context& c, std::size_t max) {
    auto position = c.args.integer("position", 0, max_id);
    if (!position) {
        return position.error();
    }
    if (*position > max) {
        return Error{"position " + std::to_string(*position) + " is past the end of the menu (" +
                     std::to_string(max) + " items)"};
    }
    return static_cast<std::size_t>(*position);
}

Result<std::string> window_arg(Context& c) {
    auto window = c.args.optional_string("window", max_label_bytes);
    if (!window) {
        return window.error();
    }
    if (!*window) {
        return c.call.caller.window;
    }
    if ((*window)->empty()) {
        return Error{"argument \"window\" must not be empty"};
    }
    return std::move(**window);
}

template <class Read>
Handler getter(Read read) {
    return locked_menu_handler([read](Context& c, menu::Hub&) -> Result<json> {
        auto item = item_arg(c, "rid");
        if (!item) {
            return item.error();
        }
        return read(**item);
    });
}

template <class Write>
Handler setter(Write write) {
    return locked_menu_handler([write](Context& c, menu::Hub& hub) -> Result<json> {
        auto item = item_arg(c, "rid");
        if (!item) {
            return item.error();
        }
        if (auto status = write(c, **item); !status) {
            return status.error();
        }
        hub.refresh(**item);
        return json(nullptr);
    });
}

Handler macos_only(std::string_view place) {
    return menu_handler([place](Context& c, menu::Hub&) -> Result<json> {
        Error refusal = command_not_supported(c.call.key);
        refusal.message += ": only macOS has " + std::string(place);
        return refusal;
    });
}

// Making items, one at a time or the default menu bar.
void add_building_commands(HandlerTable& table) {
    table["menu:new"] = locked_menu_handler(new_item);
    table["menu:create_default"] = locked_menu_handler(default_menu);
}

// Putting items into a menu: at its end, at its start or at a position.
void add_placing_commands(HandlerTable& table) {
    table["menu:append"] = locked_menu_handler([](Context& c, menu::Hub& hub) -> Result<json> {
        auto parent = item_arg(c, "rid");
        if (!parent) {
            return parent.error();
        }
        return put_items(c, hub, *parent, std::nullopt);
    });
    table["menu:prepend"] = locked_menu_handler([](Context& c, menu::Hub& hub) -> Result<json> {
        auto parent = item_arg(c, "rid");
        if (!parent) {
            return parent.error();
        }
        return put_items(c, hub, *parent, 0);
    });
    table["menu:insert"] = locked_menu_handler([](Context& c, menu::Hub& hub) -> Result<json> {
        auto parent = container_arg(c);
        if (!parent) {
            return parent.error();
        }
        auto position = position_arg(c, (*parent)->children.size());
        if (!position) {
            return position.error();
        }
        return put_items(c, hub, *parent, *position);
    });
}

// Taking an item out of a menu, by its handle or by its position.
void add_removing_commands(HandlerTable& table) {
    table["menu:remove"] = locked_menu_handler([](Context& c, menu::Hub& hub) -> Result<json> {
        auto parent = container_arg(c);
        if (!parent) {
            return parent.error();
        }
        auto item = item_arg(c, "item");
        if (!item) {
            return item.error();
        }
        auto& children = (*parent)->children;
        auto it = std::find(children.begin(), children.end(), *item);
        if (it == children.end()) {
            return Error{"item " + std::to_string((*item)->rid) + " is not in menu " +
                         std::to_string((*parent)->rid)};
        }
        auto removed = detach(c, hub, *parent, static_cast<std::size_t>(it - children.begin()));
        if (!removed) {
            return removed.error();
        }
        return json(nullptr);
    });
    table["menu:remove_at"] = locked_menu_handler([](Context& c, menu::Hub& hub) -> Result<json> {
        auto parent = container_arg(c);
        if (!parent) {
            return parent.error();
        }
        auto position = c.args.integer("position", 0, max_id);
        if (!position) {
            return position.error();
        }
        if (*position >= (*parent)->children.size()) {
            return json(nullptr);
        }
        return detach(c, hub, *parent, static_cast<std::size_t>(*position));
    });
}

// Finding a menu's items again: all of them, or one by its id anywhere below.
void add_lookup_commands(HandlerTable& table) {
    table["menu:items"] = locked_menu_handler([](Context& c, menu::Hub&) -> Result<json> {
        auto parent = container_arg(c);
        if (!parent) {
            return parent.error();
        }
        json out = json::array();
        for (const auto& child : (*parent)->children) {
            auto handle = item_handle(c, child);
            if (!handle) {
                return handle.error();
            }
            out.push_back(std::move(*handle));
        }
        return out;
    });
    table["menu:get"] = locked_menu_handler([](Context& c, menu::Hub&) -> Result<json> {
        auto parent = container_arg(c);
        if (!parent) {
            return parent.error();
        }
        auto id = c.args.string("id", menu::max_id_bytes);
        if (!id) {
            return id.error();
        }
        const Item* found = find_by_id(**parent, *id);
        if (found == nullptr) {
            return json(nullptr);
        }
        // Found by walking the tree from a handle the page holds, so a
        // shared_ptr to it exists in its parent.
        auto up = found->parent.lock();
        for (const auto& child : up->children) {
            if (child.get() == found) {
                return item_handle(c, child);
            }
        }
        return json(nullptr);
    });
}

// Reading and changing an item's options after it is made.
void add_option_commands(HandlerTable& table) {
    table["menu:text"] = getter([](const Item& item) -> Result<json> {
        if (!item.has_text()) {
            return wrong_kind(item, "has no text");
        }
        return json(item.text);
    });
    table["menu:set_text"] = setter(write_text);
    table["menu:is_enabled"] = getter([](const Item& item) -> Result<json> {
        if (item.type == ItemKind::menu) {
            return wrong_kind(item, "cannot be enabled or disabled");
        }
        return json(item.enabled);
    });
    table["menu:set_enabled"] = setter(write_enabled);
    table["menu:is_checked"] = getter([](const Item& item) -> Result<json> {
        if (item.type != ItemKind::check) {
            return wrong_kind(item, "has no checked state (only Check items have)");
        }
        return json(item.checked);
    });
    table["menu:set_checked"] = setter(write_checked);
    table["menu:set_accelerator"] = setter(write_accelerator);
    table["menu:set_icon"] = setter(write_icon);
}

// Takes the lock itself only while it reads the menu: it shows the menu
// unlocked.
Result<json> popup(Context& c, menu::Hub& hub) {
    std::optional<std::pair<double, double>> at;
    if (const json* position = c.args.find("at"); position != nullptr) {
        Args p(*position);
        auto x = p.number("x");
        auto y = p.number("y");
        if (!position->is_object() || !x || !y) {
            return Error{"argument \"at\" must be {\"x\": number, \"y\": number} in logical "
                         "pixels, or null for the pointer's position"};
        }
        at.emplace(*x, *y);
    }
    auto window = window_arg(c);
    if (!window) {
        return window.error();
    }
    menu::MenuNode node;
    {
        std::lock_guard lock(c.state->mutex);
        auto item = container_arg(c);
        if (!item) {
            return item.error();
        }
        if ((*item)->children.empty()) {
            return Error{"menu " + std::to_string((*item)->rid) + " has no items to show"};
        }
        node = (*item)->snapshot();
    }
    // Unlocked: a platform may serve its event loop until the menu
    // closes, and page commands run meanwhile.
    menu::MenuPlatform* platform = hub.platform();
    if (platform == nullptr) {
        return Error{"the application is shutting down"};
    }
    if (auto status = platform->popup(*window, node, at); !status) {
        return status.error();
    }
    return json(nullptr);
}

// Showing a menu: as a popup, as a window's menu bar, or (macOS only) as
// the application's.
void add_display_commands(HandlerTable& table) {
    table["menu:popup"] = menu_handler(popup);
    table["menu:set_as_window_menu"] =
        locked_menu_handler([](Context& c, menu::Hub& hub) -> Result<json> {
            auto menu = menu_arg(c, "rid");
            if (!menu) {
                return menu.error();
            }
            auto window = window_arg(c);
            if (!window) {
                return window.error();
            }
            ItemPtr previous = hub.window_menu(*window);
            if (auto status = hub.set_window_menu(*window, *menu); !status) {
                return status.error();
            }
            // Only the page that made the old menu may get a handle to it.
            if (previous && previous != *menu && previous->webview == c.call.caller.webview) {
                return item_handle(c, previous);
            }
            return json(nullptr);
        });
    table["menu:set_as_app_menu"] = macos_only("an application menu");
    table["menu:set_as_help_menu_for_nsapp"] = macos_only("an application-wide Help menu");
    table["menu:set_as_windows_menu_for_nsapp"] = macos_only("an application-wide Window menu");
}

} // namespace

void add_menu_commands(HandlerTable& out) {
    HandlerTable table;
    add_building_commands(table);
    add_placing_commands(table);
    add_removing_commands(table);
    add_lookup_commands(table);
    add_option_commands(table);
    add_display_commands(table);
    add_needing(out, std::move(table), PlatformFeature::menu);
}

} // namespace wf::shell::cmd

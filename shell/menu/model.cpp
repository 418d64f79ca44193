/*
 * Keeps the tree of menu items and the tray icons that pages build, and passes copies of them to
 * the platform's menu code. The hub holds only weak pointers, keyed by token or window name, while
 * items and trays hold the hub strongly and report to it from their destructors. A change flows
 * outward as a snapshot: refresh finds the top of the changed tree and resends it to each window
 * bar and shown tray that uses it. User actions flow back as tokens, which the hub resolves under
 * the command state's mutex and then emits as page events once the lock is released. Until bind
 * has tied the hub to an application core, platform() returns null and updates go nowhere.
 */
#include "shell/menu/model.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "shell/backend/unsupported.hpp"
#include "shell/commands/args.hpp"
#include "shell/commands/handlers.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell::menu {
namespace {

using json = nlohmann::json;

// Read in both directions, by kind_name and parse_kind, so a kind without a row here cannot be
// parsed and is reported as "MenuItem".
constexpr std::array<std::pair<std::string_view, ItemKind>, 6> kind_names{{
    {"Menu", ItemKind::menu},
    {"Submenu", ItemKind::submenu},
    {"MenuItem", ItemKind::text},
    {"Check", ItemKind::check},
    {"Icon", ItemKind::icon},
    {"Predefined", ItemKind::predefined},
}};

constexpr std::array<std::pair<std::string_view, Predefined>, 11> predefined_names{{
    {"Separator", Predefined::separator},
    {"Copy", Predefined::copy},
    {"Cut", Predefined::cut},
    {"Paste", Predefined::paste},
    {"SelectAll", Predefined::select_all},
    {"Undo", Predefined::undo},
    {"Redo", Predefined::redo},
    {"Minimize", Predefined::minimize},
    {"CloseWindow", Predefined::close_window},
    {"Quit", Predefined::quit},
    {"About", Predefined::about},
}};

// A page that went away meanwhile simply misses the event.
void emit(AppCore& core, std::string_view event, const json& payload) {
    (void)cmd::emit_event(core, *cmd::command_state(core), event, payload, cmd::EventTarget{});
}

// A missing icon counts as zero bytes.
std::size_t image_bytes(const std::shared_ptr<const RgbaImage>& image) {
    return image ? image->rgba.size() : 0;
}

} // namespace

std::string_view kind_name(ItemKind kind) {
    for (const auto& [name, k] : kind_names) {
        if (k == kind) {
            return name;
        }
    }
    return "MenuItem";
}

// The match is exact and case-sensitive: "Submenu" is found, "submenu" gives nullopt.
std::optional<ItemKind> parse_kind(std::string_view name) {
    for (const auto& [n, k] : kind_names) {
        if (n == name) {
            return k;
        }
    }
    return std::nullopt;
}

std::string_view predefined_name(Predefined p) {
    for (const auto& [name, v] : predefined_names) {
        if (v == p) {
            return name;
        }
    }
    return "Separator";
}

std::optional<Predefined> parse_predefined(std::string_view name) {
    for (const auto& [n, v] : predefined_names) {
        if (n == name) {
            return v;
        }
    }
    return std::nullopt;
}

// Only Quit and About use the application name: with "Notes" they become "Quit Notes" and "About
// Notes". A separator has no text.
std::string default_text(Predefined p, std::string_view app_name) {
    switch (p) {
    case Predefined::separator:
        return "";
    case Predefined::copy:
        return "Copy";
    case Predefined::cut:
        return "Cut";
    case Predefined::paste:
        return "Paste";
    case Predefined::select_all:
        return "Select All";
    case Predefined::undo:
        return "Undo";
    case Predefined::redo:
        return "Redo";
    case Predefined::minimize:
        return "Minimize";
    case Predefined::close_window:
        return "Close Window";
    case Predefined::quit:
        return "Quit " + std::string(app_name);
    case Predefined::about:
        return "About " + std::string(app_name);
    }
    return "";
}

// The length is tested first, so the two scans below never run over more than max_bytes. The limit
// is inclusive and counts bytes, not characters: with 1024, a text of 1024 bytes passes and one of
// 1025 fails.
Status check_text(std::string_view what, std::string_view text, std::size_t max_bytes) {
    if (text.size() > max_bytes) {
        return Error{std::string(what) + " is too long (at most " + std::to_string(max_bytes) +
                     " bytes)"};
    }
    // NUL needs its own test because it is a valid one-byte UTF-8 character.
    if (text.find('\0') != std::string_view::npos) {
        return Error{std::string(what) + " must not contain a NUL character"};
    }
    if (!cmd::valid_utf8(text)) {
        return Error{std::string(what) + " is not valid UTF-8"};
    }
    return ok();
}

// ------------------------------------------------------------------ Item --

Item::Item(std::shared_ptr<Hub> h, ItemKind k, std::string i)
    : hub(std::move(h)), type(k), token(hub->next_token()), id(std::move(i)) {}

// Runs before the members are destroyed, so the hub can still read the token. The children are
// released afterwards, and each one whose last owner this was reports itself in the same way.
Item::~Item() {
    hub->item_gone(*this);
}

// The menu:: qualifier is required: inside Item, the plain name finds the static string member
// instead of the function.
std::string_view Item::kind() const {
    return menu::kind_name(type);
}

// Children are not included, as each is a resource with its own count. An id of 4 bytes, a text of
// 6 and an icon of 1024 pixel bytes give 256 + 4 + 6 + 1024 = 1290.
std::size_t Item::bytes() const {
    // A fixed share for the native objects behind it.
    return 256 + id.size() + text.size() + image_bytes(icon);
}

const Item& Item::root() const {
    const Item* at = this;
    // Bounded: depths are checked whenever an item gains a parent.
    for (std::size_t i = 0; i <= max_depth + 1; ++i) {
        auto up = at->parent.lock();
        if (!up) {
            break;
        }
        at = up.get();
    }
    return *at;
}

// Counts levels downward, recursively: a menu holding a submenu that holds one item gives 1 for
// the item, 2 for the submenu and 3 for the menu.
std::size_t Item::height() const {
    std::size_t h = 0;
    for (const auto& child : children) {
        h = std::max(h, child->height());
    }
    return h + 1;
}

// Counts levels upward, so an item in a submenu of a menu has depth 3. The walk stops once d
// reaches max_depth + 2, here 18, which is still above the limit for a caller that compares
// against it.
std::size_t Item::depth() const {
    std::size_t d = 1;
    for (auto up = parent.lock(); up && d <= max_depth + 1; up = up->parent.lock()) {
        ++d;
    }
    return d;
}

// Copies the whole subtree, so the result does not follow later changes to the items. The token
// goes along because it is what item_activated uses to find the live item again.
MenuNode Item::snapshot() const {
    MenuNode node;
    node.token = token;
    node.kind = type;
    node.predefined = predefined;
    node.text = text;
    node.enabled = enabled;
    node.checked = checked;
    node.accelerator = accelerator;
    node.icon = icon;
    node.children.reserve(children.size());
    for (const auto& child : children) {
        node.children.push_back(child->snapshot());
    }
    return node;
}

// ------------------------------------------------------------------ Tray --

Tray::Tray(std::shared_ptr<Hub> h, std::string i)
    : hub(std::move(h)), token(hub->next_token()), id(std::move(i)) {}

Tray::~Tray() {
    hub->tray_gone(*this);
}

std::size_t Tray::bytes() const {
    return 256 + id.size() + image_bytes(options.icon) + options.tooltip.value_or("").size() +
           options.title.value_or("").size();
}

// The menu is copied as a snapshot too, and s.menu is left untouched when the tray has none.
TrayPlan Tray::plan() const {
    TrayPlan s;
    s.id = id;
    s.icon = options.icon;
    s.tooltip = options.tooltip;
    s.title = options.title;
    s.visible = options.visible;
    s.menu_on_left_click = options.menu_on_left_click;
    if (options.menu) {
        s.menu = options.menu->snapshot();
    }
    return s;
}

// ------------------------------------------------------------------- Hub --

MenuPlatform* Hub::bind(AppCore& core) {
    MenuPlatform* p = core.backend ? core.backend->menus() : nullptr;
    // The platform is bound once per application core; later calls only return it. The platform
    // receives a weak pointer to the hub, so binding does not keep the hub alive.
    if (p != nullptr && core_.expired()) {
        core_ = core.weak_from_this();
        const auto& package = core.definition.package;
        p->bind(weak_from_this(), AppInfo{package.name, package.version.to_string()});
    }
    return p;
}

MenuPlatform* Hub::platform() const {
    // Resources may outlive the application core (the command state is
    // dropped later); then there is nothing left to update.
    auto core = core_.lock();
    return core && core->backend ? core->backend->menus() : nullptr;
}

std::shared_ptr<Item> Hub::window_menu(std::string_view window) const {
    auto it = window_menus_.find(window);
    return it == window_menus_.end() ? nullptr : it->second.lock();
}

Status Hub::set_window_menu(std::string_view window, const std::shared_ptr<Item>& menu) {
    MenuPlatform* p = platform();
    if (p == nullptr) {
        return not_supported("menus", Grammar::plural);
    }
    // A null menu removes the window's bar. The entry is dropped before the platform is told, so
    // it is gone even if that call fails.
    if (!menu) {
        window_menus_.erase(std::string(window));
        return p->set_window_menu(window, nullptr);
    }
    const MenuNode node = menu->snapshot();
    // Recorded only after the platform has accepted the menu. On failure the previous entry stays,
    // and refresh keeps serving that one.
    if (auto status = p->set_window_menu(window, &node); !status) {
        return status;
    }
    window_menus_[std::string(window)] = menu;
    return ok();
}

void Hub::refresh(const Item& changed) {
    MenuPlatform* p = platform();
    if (p == nullptr) {
        return;
    }
    const Item& top = changed.root();
    // Built at the first window that matches and reused for the others, so a tree that no window
    // shows costs no snapshot here.
    std::optional<MenuNode> node;
    for (const auto& [window, weak] : window_menus_) {
        if (auto shown = weak.lock(); shown.get() == &top) {
            if (!node) {
                node = top.snapshot();
            }
            (void)p->set_window_menu(window, &*node);
        }
    }
    // Tray menus are matched by their top item as well. The plan carries the tray's other options
    // along with the new menu.
    for (const auto& [token, weak] : trays_) {
        if (auto tray = weak.lock(); tray && tray->shown && tray->options.menu.get() == &top) {
            (void)p->tray_update(token, tray->plan());
        }
    }
}

// Does nothing until the platform has accepted the tray, so options can be set before it is shown.
void Hub::refresh(const Tray& tray) {
    if (MenuPlatform* p = platform(); p != nullptr && tray.shown) {
        (void)p->tray_update(tray.token, tray.plan());
    }
}

// Ids are looked up per page, so two pages may use the same one. If a page has duplicates, the
// lowest token wins, which is the tray created first.
std::shared_ptr<Tray> Hub::tray_by_id(std::string_view id, std::string_view webview) const {
    for (const auto& [token, weak] : trays_) {
        if (auto tray = weak.lock(); tray && tray->id == id && tray->webview == webview) {
            return tray;
        }
    }
    return nullptr;
}

std::size_t Hub::tray_count(std::string_view webview) const {
    return static_cast<std::size_t>(std::count_if(trays_.begin(), trays_.end(), [&](const auto& t) {
        auto tray = t.second.lock();
        return tray && tray->webview == webview;
    }));
}

// Separate from the constructor because the weak entry needs a shared_ptr that already owns the
// item.
void Hub::item_created(const std::shared_ptr<Item>& item) {
    items_[item->token] = item;
}

void Hub::item_gone(const Item& item) {
    items_.erase(item.token);
    for (auto it = window_menus_.begin(); it != window_menus_.end();) {
        // The entry's pointer has already expired while the item is being
        // destroyed; a dead entry is this item's (or one long gone).
        if (it->second.expired()) {
            // Told before the erase, because the window name passed here lives in the entry.
            if (MenuPlatform* p = platform(); p != nullptr) {
                (void)p->set_window_menu(it->first, nullptr);
            }
            it = window_menus_.erase(it);
        } else {
            ++it;
        }
    }
}

void Hub::tray_created(const std::shared_ptr<Tray>& tray) {
    trays_[tray->token] = tray;
}

void Hub::tray_gone(const Tray& tray) {
    trays_.erase(tray.token);
    // A tray the platform never accepted has nothing to remove there.
    if (MenuPlatform* p = platform(); p != nullptr && tray.shown) {
        p->tray_remove(tray.token);
    }
}

void Hub::item_activated(std::uint64_t token) {
    auto core = core_.lock();
    if (!core) {
        return;
    }
    // Copied out under the lock, so the event can be emitted after the lock is released, without
    // touching the item again.
    std::string id;
    {
        auto state = cmd::command_state(*core);
        std::lock_guard lock(state->mutex);
        auto it = items_.find(token);
        auto item = it == items_.end() ? nullptr : it->second.lock();
        // A menu the page has let go of may still be open on screen.
        if (!item || !item->enabled) {
            return;
        }
        if (item->type == ItemKind::check) {
            // The native item has already flipped its own mark; the model
            // follows, and every other copy of the tree with it.
            item->checked = !item->checked;
            // Weak pointers, so that the waiting task does not keep alive a menu the page closes
            // in the meantime; the task then finds nothing and returns.
            std::weak_ptr<Item> weak = item;
            std::weak_ptr<Hub> self = weak_from_this();
            // Later, not from inside the toolkit's activation of the very
            // widget a refresh would replace.
            (void)core->backend->post([self, weak] {
                auto hub = self.lock();
                auto changed = weak.lock();
                auto owner = hub ? hub->core_.lock() : nullptr;
                if (!owner || !changed) {
                    return;
                }
                // The task takes the lock itself, since the one held while scheduling belongs to
                // an earlier call. The snapshot shows the state at the time the task runs, not at
                // the time of the click.
                auto s = cmd::command_state(*owner);
                std::lock_guard relock(s->mutex);
                hub->refresh(*changed);
            });
        }
        id = item->id;
    }
    emit(*core, menu_event, json{{"id", id}});
}

void Hub::tray_event(std::uint64_t token, const TrayEvent& event) {
    auto core = core_.lock();
    if (!core) {
        return;
    }
    json payload;
    {
        auto state = cmd::command_state(*core);
        std::lock_guard lock(state->mutex);
        auto it = trays_.find(token);
        auto tray = it == trays_.end() ? nullptr : it->second.lock();
        if (!tray) {
            return;
        }
        // Both arrays are indexed by the enum's numeric value, so their order and length must
        // match TrayEvent's enumerators.
        static constexpr std::array<std::string_view, 4> types{"Click", "DoubleClick", "Enter",
                                                               "Leave"};
        static constexpr std::array<std::string_view, 3> buttons{"Left", "Right", "Middle"};
        payload = {{"id", tray->id},
                   {"type", types[static_cast<std::size_t>(event.type)]},
                   {"position", {{"x", event.x}, {"y", event.y}}}};
        // Only clicks carry a button; for Enter and Leave the key is absent from the payload.
        if (event.type == TrayEvent::Type::click || event.type == TrayEvent::Type::double_click) {
            payload["button"] = buttons[static_cast<std::size_t>(event.button)];
        }
    }
    emit(*core, tray_event_name, payload);
}

} // namespace wf::shell::menu

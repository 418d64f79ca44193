// What the menu and tray commands share: reaching the menu hub, reading
// items, menus and icons from page arguments, and the handles pages get back.
#pragma once

#include <memory>
#include <string_view>

#include "shell/commands/handlers.hpp"
#include "shell/menu/model.hpp"

namespace wf::shell::cmd {

// A command of the menu or tray area, given the hub. Answers "command KEY is
// not supported on this platform" where the backend has no menus.
using MenuOp = std::function<Result<json>(Context&, menu::Hub&)>;
Handler menu_handler(MenuOp op);
// The same, with the command state locked for the whole of `op`.
Handler locked_menu_handler(MenuOp op);

// Moves an area's commands into the registry, each needing `feature`.
void add_needing(HandlerTable& table, HandlerTable commands, PlatformFeature feature);

// The rest expects the command state to be locked.

// The item named by the argument `name` (a resource id of this page).
Result<std::shared_ptr<menu::Item>> item_arg(Context& c, std::string_view name);
// As item_arg, and it must be a menu (not a submenu or an item).
Result<std::shared_ptr<menu::Item>> menu_arg(Context& c, std::string_view name);
// An icon: an image resource id, or the bytes of a PNG, JPEG or ICO file;
// null when the argument is null.
Result<std::shared_ptr<const RgbaImage>> icon_arg(Context& c, const json& value);
// A page-chosen id, or one made up from the token when absent.
Result<std::string> id_arg(Context& c, std::uint64_t token);
// {"rid", "id", "kind"}, giving the page a fresh handle when it closed the
// one it had.
Result<json> item_handle(Context& c, const std::shared_ptr<menu::Item>& item);

} // namespace wf::shell::cmd

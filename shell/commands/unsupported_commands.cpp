// Areas "menu" and "tray": declared for the backends to come. GTK 3 offers no
// tray icon without further libraries, its menus are not wired in, and the
// application defines neither, so no backend has these capabilities yet and
// every command answers "not supported on this platform".
#include <initializer_list>
#include <string_view>

#include "shell/commands/handlers.hpp"

namespace wf::shell::cmd {
namespace {

void declare(HandlerTable& table, std::string_view area, Capability needs,
             std::initializer_list<std::string_view> commands) {
    for (std::string_view command : commands) {
        table[std::string(area) + ":" + std::string(command)] = Command(Handler(), needs);
    }
}

} // namespace

void add_menu_commands(HandlerTable& table) {
    declare(table, "menu", Capability::menu,
            {"append",
             "create_default",
             "get",
             "insert",
             "is_checked",
             "is_enabled",
             "items",
             "new",
             "popup",
             "prepend",
             "remove",
             "remove_at",
             "set_accelerator",
             "set_as_app_menu",
             "set_as_help_menu_for_nsapp",
             "set_as_window_menu",
             "set_as_windows_menu_for_nsapp",
             "set_checked",
             "set_enabled",
             "set_icon",
             "set_text",
             "text"});
}

void add_tray_commands(HandlerTable& table) {
    declare(table, "tray", Capability::tray,
            {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
             "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
             "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
}

} // namespace wf::shell::cmd

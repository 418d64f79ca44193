// Area "tray": icons in the desktop's notification area (the system tray),
// each with an optional menu. What happens to an icon reaches listening pages
// as the event "wrenfold://tray". Where the desktop has no tray, creating an
// icon fails and says so.
#include "shell/commands/menu_support.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell::cmd {
namespace {

using menu::Tray;
using menu::TrayOptions;

// Finds the tray behind the request's "rid" in the resource table, which refuses an id that
// belongs to another page or to another kind of resource. The shared pointer keeps the tray alive
// while the caller works on it.
Result<std::shared_ptr<Tray>> tray_arg(Context& c) {
    auto rid = c.args.integer("rid", 1, max_id);
    if (!rid) {
        return rid.error();
    }
    return c.state->resources.get<Tray>(*rid, c.call.caller.webview);
}

// What a page gets to address the icon later: the rid for the setters, the id for the lookups by
// id.
json tray_handle(const Tray& tray) {
    return json{{"rid", tray.rid}, {"id", tray.id}};
}

// An optional text that null clears.
Result<std::optional<std::string>> text_arg(Context& c, std::string_view name,
                                            std::size_t max_bytes) {
    auto text = c.args.optional_string(name, max_bytes);
    // There are two layers to tell apart: the outer Result says whether the argument was
    // acceptable, the inner optional whether there is a text. check_text runs only when there is
    // one.
    if (!text) {
        return text.error();
    }
    if (*text) {
        if (auto status =
                menu::check_text("argument \"" + std::string(name) + "\"", **text, max_bytes);
            !status) {
            return status.error();
        }
    }
    return text;
}

// Each option of tray:new, also used by the single setters.
Status set_icon(Context& c, TrayOptions& tray) {
    const json* icon = c.args.find("icon");
    // A setter request without "icon" passes JSON null on to icon_arg. tray:new does not come here
    // in that case, since it skips options that are absent.
    auto image = icon_arg(c, icon != nullptr ? *icon : json());
    if (!image) {
        return image.error();
    }
    tray.icon = std::move(*image);
    return ok();
}
Status set_template(Context& c, TrayOptions& tray) {
    auto flag = c.args.boolean("asTemplate");
    if (!flag) {
        return flag.error();
    }
    tray.icon_as_template = *flag;
    return ok();
}
Status set_menu(Context& c, TrayOptions& tray) {
    // A missing argument means "no menu" and takes the current one off, so menu_arg is asked only
    // when there is something to resolve.
    if (c.args.find("menu") == nullptr) {
        tray.menu.reset();
        return ok();
    }
    auto menu = menu_arg(c, "menu");
    if (!menu) {
        return menu.error();
    }
    tray.menu = std::move(*menu);
    return ok();
}
Status set_left_click(Context& c, TrayOptions& tray) {
    auto flag = c.args.boolean("onLeftClick");
    if (!flag) {
        return flag.error();
    }
    tray.menu_on_left_click = *flag;
    return ok();
}
Status set_temp_dir(Context& c, TrayOptions& tray) {
    auto path = c.args.optional_path("path");
    if (!path) {
        return path.error();
    }
    tray.temp_dir = std::move(*path);
    return ok();
}
Status set_title(Context& c, TrayOptions& tray) {
    auto title = text_arg(c, "title", menu::max_text_bytes);
    if (!title) {
        return title.error();
    }
    tray.title = std::move(*title);
    return ok();
}
Status set_tooltip(Context& c, TrayOptions& tray) {
    auto tooltip = text_arg(c, "tooltip", menu::max_tooltip_bytes);
    if (!tooltip) {
        return tooltip.error();
    }
    tray.tooltip = std::move(*tooltip);
    return ok();
}
Status set_visible(Context& c, TrayOptions& tray) {
    auto visible = c.args.boolean("visible");
    if (!visible) {
        return visible.error();
    }
    tray.visible = *visible;
    return ok();
}

using Setter = Status (*)(Context&, TrayOptions&);

// Builds a handler that runs the given steps in order and answers null. The steps are captured by
// value because the handler outlives this call.
Handler setter(std::vector<Setter> steps) {
    return locked_menu_handler([steps](Context& c, menu::Hub& hub) -> Result<json> {
        auto tray = tray_arg(c);
        if (!tray) {
            return tray.error();
        }
        // Applied to a copy first, so a request that fails half-way changes
        // nothing.
        TrayOptions draft = (*tray)->options;
        for (Setter step : steps) {
            if (auto status = step(c, draft); !status) {
                return status.error();
            }
        }
        // Reached only when every step succeeded. The live options are replaced in one move, and
        // the hub is told once, however many steps there were.
        Tray& live = **tray;
        live.options = std::move(draft);
        hub.refresh(live);
        return json(nullptr);
    });
}

// tray:new's options: each applied when present.
struct Option {
    std::string_view name;
    Setter apply;
};
// Each name must be the argument its step reads, since tray:new looks for the name and the step
// then fetches the value itself. The order here is the order of application, so with several bad
// options the first one listed gives the error.
constexpr Option new_options[] = {
    {"icon", set_icon},       {"asTemplate", set_template},
    {"menu", set_menu},       {"onLeftClick", set_left_click},
    {"path", set_temp_dir},   {"title", set_title},
    {"tooltip", set_tooltip}, {"visible", set_visible},
};

} // namespace

void add_tray_commands(HandlerTable& out) {
    HandlerTable table;
    table["tray:new"] = locked_menu_handler([](Context& c, menu::Hub& hub) -> Result<json> {
        auto tray = std::make_shared<Tray>(hub.shared_from_this(), std::string());
        tray->webview = c.call.caller.webview;
        auto id = id_arg(c, tray->token);
        if (!id) {
            return id.error();
        }
        if (hub.tray_count(c.call.caller.webview) >= menu::max_trays_per_page) {
            return Error{"too many tray icons in this page (at most " +
                         std::to_string(menu::max_trays_per_page) + ")"};
        }
        if (hub.tray_by_id(*id, c.call.caller.webview)) {
            return Error{"this page already has a tray icon with id \"" + *id + "\""};
        }
        tray->id = std::move(*id);
        for (const Option& option : new_options) {
            if (c.args.find(option.name) != nullptr) {
                if (auto status = option.apply(c, tray->options); !status) {
                    return status.error();
                }
            }
        }
        auto rid = c.state->resources.add(c.call.caller.webview, tray);
        if (!rid) {
            return rid.error();
        }
        tray->rid = *rid;
        hub.tray_created(tray);
        if (auto status = hub.platform()->tray_add(tray->token, tray->plan()); !status) {
            (void)c.state->resources.close(*rid, c.call.caller.webview);
            return status.error();
        }
        tray->shown = true;
        return tray_handle(*tray);
    });
    table["tray:get_by_id"] = locked_menu_handler([](Context& c, menu::Hub& hub) -> Result<json> {
        auto id = c.args.string("id", menu::max_id_bytes);
        if (!id) {
            return id.error();
        }
        auto tray = hub.tray_by_id(*id, c.call.caller.webview);
        return tray ? tray_handle(*tray) : json(nullptr);
    });
    table["tray:remove_by_id"] =
        locked_menu_handler([](Context& c, menu::Hub& hub) -> Result<json> {
            auto id = c.args.string("id", menu::max_id_bytes);
            if (!id) {
                return id.error();
            }
            auto tray = hub.tray_by_id(*id, c.call.caller.webview);
            if (!tray) {
                return Error{"no tray icon with id \"" + *id + "\" in this page"};
            }
            // The icon leaves the screen once nothing holds it: here, when
            // this last reference goes.
            (void)c.state->resources.close(tray->rid, c.call.caller.webview);
            return json(nullptr);
        });
    table["tray:set_icon"] = setter({set_icon});
    table["tray:set_icon_as_template"] = setter({set_template});
    table["tray:set_icon_with_as_template"] = setter({set_icon, set_template});
    table["tray:set_menu"] = setter({set_menu});
    table["tray:set_show_menu_on_left_click"] = setter({set_left_click});
    table["tray:set_temp_dir_path"] = setter({set_temp_dir});
    table["tray:set_title"] = setter({set_title});
    table["tray:set_tooltip"] = setter({set_tooltip});
    table["tray:set_visible"] = setter({set_visible});
    add_needing(out, std::move(table), PlatformFeature::tray);
}

} // namespace wf::shell::cmd

// Areas "window" and "webview": reading the state of windows, web views and
// monitors. Pages may change nothing here but the maximized state and the
// developer tools.
#include "shell/backend/unsupported.hpp"
#include "shell/commands/handlers.hpp"
#include "shell/commands/monitors.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell::cmd {

// Puts the monitor's bounds at the top level as "position" and "size", and repeats the same shape
// under "workArea".
json monitor_json(const Monitor& m) {
    auto rect = [](const PixelRect& r) {
        return json{{"position", {{"x", r.x}, {"y", r.y}}},
                    {"size", {{"width", r.width}, {"height", r.height}}}};
    };
    // The rectangle's object becomes the result itself, and the other members are added to it.
    json out = rect(m.bounds);
    out["name"] = m.name ? json(*m.name) : json(nullptr);
    out["workArea"] = rect(m.work_area);
    out["scaleFactor"] = m.scale_factor;
    return out;
}

// Finds the first monitor in list order that contains the point, so with overlapping monitors the
// earlier one wins. The pointer leads into the caller's list and is valid only as long as that
// list.
const Monitor* monitor_at(std::span<const Monitor> monitors, double x, double y) {
    for (const auto& m : monitors) {
        const auto& b = m.bounds;
        // Left and top edges belong to the monitor, right and bottom do not: with monitors 1920
        // wide at x 0 and x 1920, the point 1919.5 is on the first and 1920 on the second. Adding
        // in double keeps fractions and avoids integer overflow.
        if (x >= b.x && y >= b.y && x < double(b.x) + b.width && y < double(b.y) + b.height) {
            return &m;
        }
    }
    return nullptr;
}

namespace {

// A braced list whose elements are all pairs starting with a string becomes a JSON object, not an
// array.
json size(int w, int h) {
    return {{"width", w}, {"height", h}};
}
json position(int x, int y) {
    return {{"x", x}, {"y", y}};
}

// Makes a handler that settles the window label, asks the backend for that window's state and lets
// field pick the answer. The state is fetched anew for each request, so two properties asked for
// one after the other may come from different moments.
template <class Field>
Handler state(Field field) {
    return [field](Context& c) -> Result<json> {
        auto label = c.args.label(c.call.caller.window);
        if (!label) {
            return label.error();
        }
        auto s = c.core.backend->window_state(*label);
        if (!s) {
            return Error{"window not found: " + *label};
        }
        // field returns a Result, not plain JSON, so that it can still refuse; optional_flag
        // relies on this.
        return field(*s);
    };
}

// A flag the backend may not know on this platform.
Handler optional_flag(std::optional<bool> WindowState::*flag) {
    return state([flag](const WindowState& s) -> Result<json> {
        if (!(s.*flag)) {
            return not_supported("this window property");
        }
        return json(*(s.*flag));
    });
}

// Keeps three outcomes apart: a failed query stays an error, a query that found no monitor gives
// null, and a monitor gives its JSON.
Result<json> maybe_monitor(const Result<std::optional<Monitor>>& m) {
    if (!m) {
        return m.error();
    }
    return m.value() ? monitor_json(*m.value()) : json(nullptr);
}

// The counterpart of state for web views: it passes the caller's web view, not its window, to the
// label lookup, and leaves the backend call to op.
template <class Op>
Handler on_label(Op op) {
    return [op](Context& c) -> Result<json> {
        auto label = c.args.label(c.call.caller.webview);
        if (!label) {
            return label.error();
        }
        return op(c, *label);
    };
}

} // namespace

void add_window_commands(HandlerTable& table) {
    // From here each entry pairs a command with the one piece of WindowState it reads; label
    // handling and the "window not found" error come from state.
    table["window:title"] =
        state([](const WindowState& s) -> Result<json> { return json(s.title); });
    table["window:inner_size"] = state(
        [](const WindowState& s) -> Result<json> { return size(s.inner_width, s.inner_height); });
    table["window:outer_size"] = state(
        [](const WindowState& s) -> Result<json> { return size(s.outer_width, s.outer_height); });
    table["window:inner_position"] =
        state([](const WindowState& s) -> Result<json> { return position(s.inner_x, s.inner_y); });
    table["window:outer_position"] =
        state([](const WindowState& s) -> Result<json> { return position(s.outer_x, s.outer_y); });
    table["window:scale_factor"] =
        state([](const WindowState& s) -> Result<json> { return json(s.scale_factor); });
    table["window:is_maximized"] =
        state([](const WindowState& s) -> Result<json> { return json(s.maximized); });
    table["window:is_minimized"] =
        state([](const WindowState& s) -> Result<json> { return json(s.minimized); });
    table["window:is_fullscreen"] =
        state([](const WindowState& s) -> Result<json> { return json(s.fullscreen); });
    table["window:is_focused"] =
        state([](const WindowState& s) -> Result<json> { return json(s.focused); });
    table["window:is_visible"] =
        state([](const WindowState& s) -> Result<json> { return json(s.visible); });
    table["window:is_decorated"] =
        state([](const WindowState& s) -> Result<json> { return json(s.decorated); });
    table["window:is_resizable"] =
        state([](const WindowState& s) -> Result<json> { return json(s.resizable); });
    table["window:is_always_on_top"] =
        state([](const WindowState& s) -> Result<json> { return json(s.always_on_top); });
    // These four are optionals in WindowState, so they go through optional_flag and may answer
    // with an error where the flags above always have a value.
    table["window:is_closable"] = optional_flag(&WindowState::closable);
    table["window:is_enabled"] = optional_flag(&WindowState::enabled);
    table["window:is_maximizable"] = optional_flag(&WindowState::maximizable);
    table["window:is_minimizable"] = optional_flag(&WindowState::minimizable);

    // Android's activity and iOS's scene: neither exists here.
    table["window:activity_name"] = [](Context&) -> Result<json> { return json(nullptr); };
    table["window:scene_identifier"] = [](Context&) -> Result<json> { return json(nullptr); };

    table["window:get_all_windows"] = [](Context& c) -> Result<json> {
        // Created as an array up front, so that having no windows gives [] and not null.
        json labels = json::array();
        // The window list is shared, so the lock is held until the labels have been copied out.
        std::lock_guard lock(c.core.windows_mutex);
        for (const auto& w : c.core.windows) {
            labels.push_back(w.label);
        }
        return labels;
    };
    table["window:internal_toggle_maximize"] = [](Context& c) -> Result<json> {
        auto label = c.args.label(c.call.caller.window);
        if (!label) {
            return label.error();
        }
        auto s = c.core.backend->window_state(*label);
        if (!s) {
            return Error{"window not found: " + *label};
        }
        // Like the title bar's button: a window that may not be maximized, or
        // not resized at all, is left as it is.
        if (!s->resizable || !s->maximizable.value_or(true)) {
            return json(nullptr);
        }
        if (auto status = c.core.backend->toggle_maximize(*label); !status) {
            return status.error();
        }
        return json(nullptr);
    };
    table["window:theme"] = [](Context& c) -> Result<json> {
        auto label = c.args.label(c.call.caller.window);
        if (!label) {
            return label.error();
        }
        // No window_state call comes first here, so an unknown window is reported in whatever
        // words the backend uses.
        auto theme = c.core.backend->window_theme(*label);
        if (!theme) {
            return theme.error();
        }
        return json(*theme);
    };

    table["window:available_monitors"] = [](Context& c) -> Result<json> {
        auto monitors = c.core.backend->monitors();
        if (!monitors) {
            return monitors.error();
        }
        json out = json::array();
        for (const auto& m : *monitors) {
            out.push_back(monitor_json(m));
        }
        return out;
    };
    table["window:primary_monitor"] = [](Context& c) -> Result<json> {
        return maybe_monitor(c.core.backend->primary_monitor());
    };
    table["window:current_monitor"] = [](Context& c) -> Result<json> {
        auto label = c.args.label(c.call.caller.window);
        if (!label) {
            return label.error();
        }
        // A window that the backend places on no monitor gives null, through maybe_monitor.
        return maybe_monitor(c.core.backend->window_monitor(*label));
    };
    table["window:monitor_from_point"] = [](Context& c) -> Result<json> {
        // Both coordinates are checked before the backend is asked, and x first, so a request
        // lacking both is told about x.
        auto x = c.args.number("x");
        if (!x) {
            return x.error();
        }
        auto y = c.args.number("y");
        if (!y) {
            return y.error();
        }
        auto monitors = c.core.backend->monitors();
        if (!monitors) {
            return monitors.error();
        }
        // m points into the list held by monitors, so it is turned into JSON before that list goes
        // out of scope.
        const Monitor* m = monitor_at(*monitors, *x, *y);
        return m != nullptr ? monitor_json(*m) : json(nullptr);
    };
    table["window:cursor_position"] = [](Context& c) -> Result<json> {
        auto p = c.core.backend->cursor_position();
        if (!p) {
            return p.error();
        }
        return json{{"x", p->first}, {"y", p->second}};
    };
}

void add_webview_commands(HandlerTable& table) {
    table["webview:get_all_webviews"] = [](Context& c) -> Result<json> {
        json out = json::array();
        std::lock_guard lock(c.core.windows_mutex);
        for (const auto& w : c.core.windows) {
            // The list is flat, one entry per web view: a window "main" with two web views gives
            // two entries, both with "main" as windowLabel, and a window without any gives none.
            for (const auto& webview : w.webviews) {
                out.push_back({{"label", webview}, {"windowLabel", w.label}});
            }
        }
        return out;
    };
    table["webview:webview_position"] = on_label([](Context& c, const std::string& label) {
        auto r = c.core.backend->webview_bounds(label);
        // Both branches are spelled out as Result<json> so that the conditional has one type, from
        // which the lambda's return type is deduced.
        return r ? Result<json>(position(r->x, r->y)) : Result<json>(r.error());
    });
    table["webview:webview_size"] = on_label([](Context& c, const std::string& label) {
        // Reads the same bounds as webview:webview_position but in a separate call, so a web view
        // that moves or resizes between two requests can give a position and a size that never
        // applied together.
        auto r = c.core.backend->webview_bounds(label);
        return r ? Result<json>(size(r->width, r->height)) : Result<json>(r.error());
    });
    table["webview:internal_toggle_devtools"] =
        on_label([](Context& c, const std::string& label) -> Result<json> {
            // Only the failure carries information; a successful toggle answers null and does not
            // say whether the tools are now open or closed.
            if (auto status = c.core.backend->toggle_devtools(label); !status) {
                return status.error();
            }
            return json(nullptr);
        });
}

} // namespace wf::shell::cmd

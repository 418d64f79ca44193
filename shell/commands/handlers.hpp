// The page-command registry and the shape shared by the handlers of every
// area. Each command is declared once, in its area's add_*_commands: its key,
// its handler, who may run it and the platform feature it needs, if any.
// Handlers run on the main thread, one at a time, after the permission check
// let the request through; they answer with a value or an error and never
// throw on page input.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/backend/backend.hpp"
#include "shell/commands/args.hpp"
#include "shell/commands/state.hpp"
#include "shell/core/plugin.hpp"

namespace wf::shell {
struct AppCore;
}

namespace wf::shell::cmd {

struct Context {
    AppCore& core;
    const Invocation& call;
    Args args;
    std::shared_ptr<CommandState> state; // lock state->mutex while touching it
};

using Handler = std::function<Result<json>(Context&)>;

// Who may run a command, said where it is declared so that a new command
// cannot lack its grant: the application's local pages of the main window
// (the launcher's capability), or nobody, on purpose. The launcher builds its
// permission manifests from this (src/definition/permissions.cpp).
enum class Access { local_pages, refused };

struct Command {
    Command() = default;
    template <std::invocable<Context&> F>
    Command(F handler, std::optional<PlatformFeature> needs = std::nullopt)
        : handler(std::move(handler)), needs(needs) {}
    template <std::invocable<Context&> F>
    Command(Access access, F handler) : handler(std::move(handler)), access(access) {}

    Handler handler;
    // Every command of the shell's areas is for the application's own pages
    // unless it says otherwise.
    Access access = Access::local_pages;
    // Without it the command answers "not supported on this platform".
    std::optional<PlatformFeature> needs;
};

using HandlerTable = std::map<std::string, Command, std::less<>>;

void add_app_commands(HandlerTable& table);
void add_event_commands(HandlerTable& table);
void add_image_commands(HandlerTable& table);
void add_menu_commands(HandlerTable& table);
void add_path_commands(HandlerTable& table);
void add_resource_commands(HandlerTable& table);
void add_tray_commands(HandlerTable& table);
void add_webview_commands(HandlerTable& table);
void add_window_commands(HandlerTable& table);

// Hands an event to every page listening for it (as `target` narrows them).
// Fails, naming the first page it did not reach, after trying them all.
Status emit_event(AppCore& core, CommandState& state, std::string_view event, const json& payload,
                  const EventTarget& target);

// The {"event", "id"} pair that names a listener to remove.
struct ListenerRef {
    std::string event;
    std::uint64_t id = 0;
};
Result<ListenerRef> listener_ref(const Args& args);

// Every command of the window shell's areas, by key.
const HandlerTable& registry();

} // namespace wf::shell::cmd

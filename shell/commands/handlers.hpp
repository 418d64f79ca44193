// The shape shared by the page-command handlers of every area. Handlers run
// on the main thread, one at a time, after the permission check let the
// request through; they answer with a value or an error and never throw on
// page input.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/commands/args.hpp"
#include "shell/commands/state.hpp"
#include "shell/plugin.hpp"
#include "shell/result.hpp"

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
using HandlerTable = std::map<std::string, Handler, std::less<>>;

void add_app_commands(HandlerTable& table);
void add_event_commands(HandlerTable& table);
void add_image_commands(HandlerTable& table);
void add_path_commands(HandlerTable& table);
void add_resource_commands(HandlerTable& table);
void add_webview_commands(HandlerTable& table);
void add_window_commands(HandlerTable& table);

} // namespace wf::shell::cmd

// One page request through the permission check to the shell's own
// commands or a facility.
#include <utility>
#include <vector>

#include "shell/acl/acl.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/commands/dispatch.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell {

void dispatch(AppCore& core, PageRequest request, Responder respond) {
    if (auto status = check_bridge_key(request.key); !status) {
        respond(status.error());
        return;
    }
    const AppDefinition& def = core.definition;
    Caller& caller = request.caller;
    // Only the key and the sender decide; the arguments are not looked at
    // until the request may run.
    acl::Request check{request.key, caller.window, caller.webview, caller.page_url, caller.local};
    auto decision = acl::decide(def.acl, check);
    if (!decision.allowed()) {
        respond(Error{decision.refusal->text});
        return;
    }
    if (request.args_withheld) {
        respond(Error{"the arguments of command " + request.key +
                      " were not passed on from a page that is not local"});
        return;
    }
    auto args = decode_bridge_args(request.args_text);
    request.args_text.reset();
    if (!args) {
        respond(args.error());
        return;
    }
    std::string_view key = request.key;
    auto colon = key.find(':');
    std::string area(key.substr(0, colon));
    std::vector<acl::Grant> grants;
    for (const acl::Grant* grant : decision.grants) {
        grants.push_back(*grant);
    }
    Invocation call{request.key, std::string(key.substr(colon + 1)), std::move(*args),
                    std::move(caller), std::move(grants)};
    for (auto& plugin : core.plugins) {
        if (plugin->name() == area) {
            App app(core.shared_from_this());
            plugin->invoke(app, std::move(call), std::move(respond));
            return;
        }
    }
    run_shell_command(core, std::move(call), std::move(respond));
}

} // namespace wf::shell

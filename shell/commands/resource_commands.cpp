// Area "resources": giving back what a page created.
#include "shell/commands/handlers.hpp"

namespace wf::shell::cmd {

void add_resource_commands(HandlerTable& table) {
    table["resources:close"] = [](Context& c) -> Result<json> {
        auto rid = c.args.integer("rid", 1, max_id);
        if (!rid) {
            return rid.error();
        }
        // The lock covers lookup and erase together. If the table held the last reference, the
        // resource's destructor runs inside close, with this mutex still held.
        std::lock_guard lock(c.state->mutex);
        if (auto status = c.state->resources.close(*rid, c.call.caller.webview); !status) {
            return status.error();
        }
        return json(nullptr);
    };
}

} // namespace wf::shell::cmd

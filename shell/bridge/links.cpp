#include <nlohmann/json.hpp>

#include "page_scripts_embedded.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/page_scripts.hpp"

namespace wf::shell {

std::string link_handoff_script(const std::vector<LinkHandoff>& handoffs) {
    if (handoffs.empty()) {
        return {};
    }
    nlohmann::json rules = nlohmann::json::array();
    for (const auto& h : handoffs) {
        rules.push_back({{"target", h.target},
                         {"prefixes", h.prefixes},
                         {"command", h.command},
                         {"argument", h.argument}});
    }
    return fill_script(
        generated::page_scripts::link_handoff(),
        {{"RULES", rules.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)}});
}

} // namespace wf::shell

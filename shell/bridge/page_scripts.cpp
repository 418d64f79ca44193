#include "shell/bridge/page_scripts.hpp"

#include <stdexcept>

#include "page_scripts_embedded.hpp"
#include "shell/bridge/bridge.hpp"

namespace wf::shell {
namespace {

constexpr std::string_view open_mark = "/*@";
constexpr std::string_view close_mark = "@*/";

} // namespace

const std::vector<ScriptValue>& script_constants() {
    // The one place where the host's constants enter the scripts.
    static const std::vector<ScriptValue> constants{
        {"REQUEST_EVENT", std::string(bridge_request_event)},
        {"REPLY_EVENT", std::string(bridge_reply_event)},
        {"EVENT_EVENT", std::string(bridge_event_event)},
        {"MAX_BRIDGE_MESSAGE", std::to_string(max_bridge_message)},
        {"TOO_LARGE_TEXT", bridge_too_large_text()},
        {"OPAQUE_ORIGIN", std::string(web_message_opaque_origin)},
        {"BYTE_ANSWERS", nlohmann::json(byte_answer_commands).dump()},
    };
    return constants;
}

std::string fill_script(std::string_view text, const std::vector<ScriptValue>& values) {
    auto lookup = [&](std::string_view name) -> const std::string* {
        for (const auto* table : {&values, &script_constants()}) {
            for (const auto& entry : *table) {
                if (entry.name == name) {
                    return &entry.value;
                }
            }
        }
        return nullptr;
    };
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (auto open = text.find(open_mark); open != std::string_view::npos;
         open = text.find(open_mark, at)) {
        const auto name_at = open + open_mark.size();
        const auto close = text.find(close_mark, name_at);
        if (close == std::string_view::npos) {
            throw std::logic_error("page script placeholder left open at byte " +
                                   std::to_string(open));
        }
        const auto name = text.substr(name_at, close - name_at);
        const std::string* value = lookup(name);
        if (!value) {
            throw std::logic_error("page script placeholder " + std::string(name) +
                                   " has no value");
        }
        out.append(text.substr(at, open - at));
        out += *value;
        at = close + close_mark.size();
    }
    out.append(text.substr(at));
    return out;
}

std::vector<std::pair<std::string_view, std::string_view>> embedded_scripts() {
    return generated::page_scripts::all();
}

} // namespace wf::shell

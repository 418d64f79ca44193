// The envelope of the engines with a message channel (WebView2): the page's
// request as the transport script posts it, and the host's answer.
#include <utility>

#include "shell/bridge/bridge.hpp"

namespace wf::shell {

Result<WebMessageCall> decode_web_message(std::string_view text) {
    if (text.size() > max_web_message) {
        return Error{"bridge message too large: " + std::to_string(text.size()) + " bytes"};
    }
    // The envelope is ours and flat; anything deeper is not worth parsing.
    if (!json_depth_within(text, 2)) {
        return Error{"bridge message is not a flat JSON object"};
    }
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return Error{"bridge message is not a JSON object"};
    }
    auto id = doc.find("id");
    if (id == doc.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0 ||
        id->get<std::uint64_t>() > max_web_message_id) {
        return Error{"bridge message needs a call id from 1 to 2^53 - 1"};
    }
    WebMessageCall call;
    call.id = id->get<std::uint64_t>();
    auto key = doc.find("key");
    if (key == doc.end() || !key->is_string()) {
        call.refusal = "bridge message needs a string \"key\"";
        return call;
    }
    call.key = std::move(key->get_ref<std::string&>());
    if (auto body = doc.find("body"); body != doc.end() && !body->is_null()) {
        if (!body->is_string()) {
            call.refusal = "bridge message \"body\" must be JSON text";
            return call;
        }
        call.body = std::move(body->get_ref<std::string&>());
    }
    return call;
}

std::string encode_web_message_reply(std::uint64_t id, const Result<nlohmann::json>& answer) {
    // Text that is not UTF-8 (a file name, say) is replaced, never thrown on.
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    nlohmann::json reply{{"id", id}, {"ok", answer.ok()}};
    reply["text"] =
        answer.ok() ? answer.value().dump(-1, ' ', false, replace) : answer.error().message;
    return reply.dump(-1, ' ', false, replace);
}

} // namespace wf::shell

// What a page request brings, checked before anything reads it: its key,
// its arguments (size and depth). Whether its sender is local is origin.cpp's.
#include <utility>
#include <vector>

#include "shell/bridge/bridge.hpp"

namespace wf::shell {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i; // the escaped character, whatever it is, ends nothing
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > max_depth) {
                return false;
            }
            break;
        case ']':
        case '}':
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
    return true;
}

bool json_depth_within(const nlohmann::json& value, std::size_t max_depth) {
    // Depth-first with an explicit stack: the value may be as deep as the
    // caller's own stack can bear, and this must not be what overflows it.
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) {
            continue;
        }
        if (depth + 1 > max_depth) {
            return false;
        }
        for (const auto& child : *node) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

bool json_values_within(std::string_view text, std::size_t max_values) {
    // A parsed value has one parent; a list or object with n children holds
    // n - 1 commas. So values <= 1 + commas + containers.
    std::size_t bound = 1;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if ((c == ',' || c == '[' || c == '{') && ++bound > max_values) {
            return false;
        }
    }
    return true;
}

Status check_bridge_key(std::string_view key) {
    if (key.empty() || key.size() > max_key_bytes) {
        return Error{"bridge message key must be 1 to " + std::to_string(max_key_bytes) + " bytes"};
    }
    return ok();
}

std::string bridge_too_large_text() {
    return "bridge message too large: more than " + std::to_string(max_bridge_message) + " bytes";
}

Result<nlohmann::json> decode_bridge_args(std::optional<std::string_view> text) {
    if (!text || text->empty()) {
        return nlohmann::json::object();
    }
    if (text->size() > max_bridge_message) {
        return Error{bridge_too_large_text()};
    }
    if (!json_depth_within(*text, max_json_depth)) {
        return Error{"bridge message nests deeper than " + std::to_string(max_json_depth) +
                     " levels"};
    }
    if (!json_values_within(*text, max_json_values)) {
        return Error{"bridge message holds more than " + std::to_string(max_json_values) +
                     " values: send bytes as one base64 string"};
    }
    nlohmann::json args = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
    if (args.is_discarded()) {
        return Error{"bridge message is not valid JSON"};
    }
    if (args.is_null()) {
        return nlohmann::json::object();
    }
    if (!args.is_object()) {
        return Error{"bridge message arguments must be a JSON object"};
    }
    return args;
}

} // namespace wf::shell

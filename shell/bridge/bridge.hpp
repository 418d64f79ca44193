// The page-to-host bridge: decoding of page requests, the route through the
// permission check, and dispatch to the shell's own commands or a facility.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/core/plugin.hpp"

namespace wf::shell {

struct AppCore;

// Pages send at most this much per request; more is refused unread.
inline constexpr std::size_t max_bridge_message = 8 * 1024 * 1024;

struct BridgeMessage {
    std::string key;
    nlohmann::json args; // always an object
};

// A request body: {"key": "area:command", "args": {...}} (args optional).
Result<BridgeMessage> decode_bridge_message(std::span<const std::uint8_t> body);

// The page script that defines window.__wrenfold_bridge__.invoke(key, args).
std::string bridge_page_script();

// Checks and runs one page request; `respond` is called exactly once.
void dispatch(AppCore& core, Caller caller, BridgeMessage message, Responder respond);

} // namespace wf::shell

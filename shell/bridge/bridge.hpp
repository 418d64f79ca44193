// The page-to-host bridge: decoding of page requests and their answers (the
// route through the permission check to the commands is
// shell/commands/page_request.cpp).
//
// A page's request never travels through anything the page can reach on the
// host side. The page script hands {id, key, body} to the backend's transport
// script with a DOM event on the frame's document; the transport passes it to
// the host, and the backend adds what the engine says about the sending frame
// (its origin and its ancestors' origins), never what the page says. The
// answer comes back the same way as {id, ok, text}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/core/link_handoff.hpp"
#include "shell/core/plugin.hpp"

namespace wf::shell {

struct AppCore;

// Pages send at most this many bytes of arguments per request; more is
// refused unread.
inline constexpr std::size_t max_bridge_message = 8 * 1024 * 1024;
// Arrays and objects nest at most this deep in anything a page sends: the
// JSON library serialises recursively, and a page must not choose how deep
// the host's stack goes.
inline constexpr std::size_t max_json_depth = 128;
inline constexpr std::size_t max_key_bytes = 256;
// Values (numbers, strings, lists, objects, members) in one request's
// arguments: each costs the host tens of bytes and a few hundred
// nanoseconds once parsed, on the main loop, so 8 MiB of small numbers took
// it 170 MiB and 300 ms. At this bound the costliest 8 MiB (as many object
// members, each with a string) parses and frees in about 50 ms in a release
// build. Bytes travel as base64 text instead.
inline constexpr std::size_t max_json_values = std::size_t{1} << 15;

// Commands that answer bytes, as base64 text (shell/commands/base64.hpp); the
// page script hands them to the page as a Uint8Array.
inline const std::vector<std::string> byte_answer_commands{"image:rgba"};

// DOM events between the page script and the backend's bridge script.
inline constexpr std::string_view bridge_request_event = "wrenfold-bridge-request";
inline constexpr std::string_view bridge_reply_event = "wrenfold-bridge-reply";
// An event for the document's listeners, from the transport to the page
// script, where the transport is not a function of the engine's.
inline constexpr std::string_view bridge_event_event = "wrenfold-bridge-event";

// True when the text's arrays and objects nest no deeper than `max_depth`.
// Linear, without recursion; strings (with their escapes) are skipped.
bool json_depth_within(std::string_view text, std::size_t max_depth);
// The same for a value already built.
bool json_depth_within(const nlohmann::json& value, std::size_t max_depth);
// True when the text can hold no more than `max_values` values: at most one
// for each comma and each list or object, and one more. Linear, strings
// (with their escapes) skipped.
bool json_values_within(std::string_view text, std::size_t max_values);

Status check_bridge_key(std::string_view key);
// The refusal of arguments longer than max_bridge_message.
std::string bridge_too_large_text();

// A request's arguments: a JSON object as text, or nothing (no arguments).
Result<nlohmann::json> decode_bridge_args(std::optional<std::string_view> text);

// The page script that defines window.__wrenfold_bridge__.invoke(key, args)
// (and, when `global_api` is on, window.__WRENFOLD__). `app_origin` is the
// backend's. It is a function expression of one parameter, the transport:
// a backend calls it with a function of the engine's that carries requests
// (see there), or with none, to have requests go out as DOM events.
std::string bridge_page_script(std::string_view app_origin, bool global_api);
// The names of the globals that script defines.
std::vector<std::string> bridge_page_globals(bool global_api);

// The page script that takes links over as `handoffs` say, through the
// bridge, for engines that do it by script; nothing when there are none.
std::string link_handoff_script(const std::vector<LinkHandoff>& handoffs);

// Engines with a message channel instead of a script world (WebView2): the
// backend's transport script posts the page's request as the string
// {"id": N, "key": "area:command", "body": "<arguments as JSON text>"}
// ("body" optional) and the host answers the sending document with
// {"id": N, "ok": true|false, "text": "<answer as JSON text, or the refusal>"}.
struct WebMessageCall {
    std::uint64_t id = 0;
    std::string key;                 // empty when the message named none
    std::optional<std::string> body; // nothing: no arguments
    // Why the message cannot be run (still answered, under its id).
    std::optional<std::string> refusal;
};

// Escaping in the envelope can double the arguments' size.
inline constexpr std::size_t max_web_message = 2 * max_bridge_message + 1024;
// The largest integer a page's number holds exactly.
inline constexpr std::uint64_t max_web_message_id = (std::uint64_t{1} << 53) - 1;

// The transport script for such engines, run in every document and frame
// before the page script: it carries each request event of the page script
// to chrome.webview under a call id of its own and turns the host's answer
// into the reply event. It decides nothing: the host learns the sender from
// the engine, except that a document of an opaque origin is one (below).
std::string web_message_transport_script();

// What the transport posts first, before any script of the page has run,
// from a document whose origin is opaque (a sandboxed frame): the engine
// names such a sender by its address alone, which may be an app-local one.
// Posted by nothing else of ours; a page that posts it itself only gives up
// its own bridge.
inline constexpr std::string_view web_message_opaque_origin = "wrenfold:opaque-origin";

// An error means the message has no usable id and cannot be answered at all.
Result<WebMessageCall> decode_web_message(std::string_view text);
std::string encode_web_message_reply(std::uint64_t id, const Result<nlohmann::json>& answer);

// What a page request brings to dispatch; `args_text` is read only once the
// permission check has let the request through.
struct PageRequest {
    Caller caller;
    std::string key;
    std::optional<std::string> args_text; // nothing: no arguments
    bool args_withheld = false;           // the backend did not pass them on
};

} // namespace wf::shell

// The event bus between pages: listeners that pages register, and the
// deliveries that hand an emitted event to them, each along the route to the
// document that listens (event_route.hpp). The bus itself never touches a
// web view; the caller sends the deliveries it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/backend/event_route.hpp"
#include "shell/bridge/bridge.hpp"

namespace wf::shell::cmd {

inline constexpr std::size_t max_event_name_bytes = 256;
inline constexpr std::size_t max_handler_bytes = 64;
// A page that keeps listening without ever unlistening is stopped here
// rather than growing the host without bound.
inline constexpr std::size_t max_listeners_per_webview = 4096;
// And all pages together: what one emit walks and writes grows with the
// listeners it reaches, so that stays bounded however many windows the
// application opens (four full pages' worth; an application's pages rarely
// hold more than a few dozen).
inline constexpr std::size_t max_listeners = 4 * max_listeners_per_webview;
// The payload as the text that carries it (JSON with everything outside
// ASCII escaped). A page's payload came as at most max_bridge_message bytes
// of JSON, and escaping it at most triples it; the shell's own events are far
// smaller. Anything larger is refused before a delivery is built.
inline constexpr std::size_t max_event_payload_script = 3 * max_bridge_message;

// Letters, digits and "-", "/", ":", "_": names travel into scripts and
// logs, so they carry nothing that needs quoting.
bool valid_event_name(std::string_view name);
Status check_event_name(std::string_view name);

// Events that the shell itself raises (files dragged onto a window) carry
// this prefix; pages may listen to them but not emit them, so a listener can
// trust that they come from the user.
inline constexpr std::string_view shell_event_prefix = "wrenfold://";

// The page-side handle of a listener: the bridge script makes these up per
// document (random prefix, counter), and a delivery goes to the listening
// document alone.
bool valid_handler(std::string_view handler);

// Where an emitted event goes. A label names a window or a web view; here
// every window has one web view of the same label.
struct EventTarget {
    enum class Kind { any, any_label, app, window, webview, webview_window };
    Kind kind = Kind::any;
    std::string label;
};

// A label string, or {"kind": "Any" | "AnyLabel" | "App" | "Window" |
// "Webview" | "WebviewWindow", "label": ...}.
Result<EventTarget> parse_event_target(const nlohmann::json& value);

// One emit, ready to hand to the pages: for each listening document it
// reaches, the listeners there, and the payload serialised once. Each
// document gets one delivery whatever the number of its listeners;
// delivery() builds it on demand, so the caller holds one at a time.
class EmitPlan {
  public:
    struct Page {
        std::string webview;
        std::shared_ptr<EventRoute> route; // to the listening document
        std::string head;                  // the delivery up to the payload
    };
    // The payload that the pages get, each listener {event, id, payload},
    // all of a page's listeners sharing the one payload value, as listeners
    // of a DOM event share its event object. Refused when nested deeper
    // than the bridge accepts (serialising it recurses) or too large. Done
    // apart from finding the listeners, so that serialising a large payload
    // holds no lock.
    Status carry(const nlohmann::json& payload);
    const std::vector<Page>& pages() const { return pages_; }
    std::string delivery(const Page& page) const;

  private:
    friend class EventBus;
    std::string payload_; // as JSON text, ASCII only
    std::vector<Page> pages_;
};

class EventBus {
  public:
    // `route` leads to the listening document (the request's); without one
    // nothing could reach it, and listening is refused.
    Result<std::uint64_t> listen(std::string event, std::string window, std::string webview,
                                 std::shared_ptr<EventRoute> route, std::string handler);
    // Only the web view that registered a listener may remove it.
    Status unlisten(std::string_view event, std::uint64_t id, std::string_view webview);

    // The web views with listeners the event reaches, and those listeners;
    // the payload is for EmitPlan::carry.
    EmitPlan plan(std::string_view event, const EventTarget& target) const;

    // The web view's page is gone (navigation, closed window): its listeners
    // with it.
    void forget_webview(std::string_view webview);
    std::size_t size() const { return listeners_.size(); }

  private:
    struct Listener {
        std::string event;
        std::string window;
        std::string webview;
        std::shared_ptr<EventRoute> route;
        std::string handler;
    };
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Listener> listeners_; // by id: delivery in order of listening
    // How many listeners each web view holds, so that listening stays
    // cheap with many listeners around.
    std::map<std::string, std::size_t, std::less<>> held_;
};

} // namespace wf::shell::cmd

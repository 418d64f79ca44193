// What a backend reports to the application core, and the only part of the
// core it sees. The core implements Host; a backend gets it in init() and
// calls it on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/backend/event_route.hpp"

namespace wf::shell {

// An answer to a request of the web view for the app-local origin.
struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;

    std::string_view header(std::string_view name) const;
};

// Called exactly once, from any thread: the backend carries the answer to its
// engine on the main thread.
using Responder = std::function<void(Result<nlohmann::json>)>;

// A page request as the backend received it, with the sending frame as the
// engine reported it (never as the page claims it).
struct BridgeRequest {
    std::string window;
    std::string webview;
    std::string origin;                 // the frame's own; empty when none was given
    std::vector<std::string> ancestors; // origins of the frames above it, nearest first
    std::string key;
    std::optional<std::string> args_text; // JSON text; nothing when none was sent
    // The backend kept the arguments in the page because the sender is not
    // local: nothing of them reached the host.
    bool args_withheld = false;
    // Where the sending document's events go; none where the backend has no
    // way to it (it then cannot listen).
    std::shared_ptr<EventRoute> events{};
};

// Files dragged over a window, as its backend saw them. Positions are
// physical pixels from the web view's top-left corner.
struct FileDrop {
    enum class Kind { enter, over, drop, leave };
    Kind kind = Kind::over;
    std::vector<std::string> paths; // enter and drop only
    int x = 0, y = 0;               // not for leave
};

class Host {
  public:
    // The window is gone (closed by the user or the system).
    virtual void window_closed(std::string_view label) = 0;
    // A new document committed in this web view: what the old page held
    // (event listeners, resources) goes with it.
    virtual void page_committed(std::string_view webview_label) = 0;
    // The web view's document ended with no successor yet (the engine's
    // process for it died): what it held goes, as when another commits.
    virtual void page_ended(std::string_view webview_label) = 0;
    virtual void bridge_request(BridgeRequest request, Responder respond) = 0;
    // Files dragged over, dropped on or taken away from a window whose
    // definition has the shell handle drops.
    virtual void file_drop(std::string_view window_label, FileDrop drop) = 0;
    // `url` is the full request address.
    virtual HttpResponse asset_request(std::string_view url) = 0;
    // The bridge's page script and the globals it defines (see WindowPlan).
    virtual std::string bridge_script() const = 0;
    virtual std::vector<std::string> bridge_globals() const = 0;
    // The other scripts every page of every frame gets at document start.
    virtual std::vector<std::string> page_scripts() const = 0;

  protected:
    ~Host() = default;
};

} // namespace wf::shell

// A facility registered with the window shell: it brings page scripts, links
// it takes over, page commands of its own area and an exit duty.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/acl/acl.hpp"
#include "shell/backend/host.hpp"
#include "shell/core/link_handoff.hpp"

namespace wf::shell {

class App;

// Where a page request came from, as the host established it (never as the
// page claims it).
struct Caller {
    std::string window;
    std::string webview;
    std::string page_url; // the sending frame's origin or address
    bool local = false;
    std::shared_ptr<EventRoute> events{}; // to the sending document; may be none
};

struct Invocation {
    std::string key;     // "area:command"
    std::string command; // the part after ':'
    nlohmann::json args;
    Caller caller;
    std::vector<acl::Grant> grants; // the grants that let the request through
};

class Plugin {
  public:
    virtual ~Plugin() = default;
    // The facility's name and the area of its page commands.
    virtual std::string_view name() const = 0;
    // Page scripts added to every page that the windows load.
    virtual std::vector<std::string> page_scripts() const { return {}; }
    // Links of those pages that the facility takes over from the web view.
    virtual std::vector<LinkHandoff> link_handoffs() const { return {}; }
    virtual Status setup(App&) { return ok(); }
    // Every command of the facility's area, by the part of its key after ':'.
    virtual std::vector<std::string> commands() const { return {}; }
    // Runs a command of the facility's area that passed the check.
    virtual void invoke(App& app, Invocation call, Responder respond) = 0;
    // Runs when the application exits.
    virtual void on_exit(App&) {}
};

} // namespace wf::shell

// The shared state of a running application, behind App and Window handles.
// Internal to the shell and its backends.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"

namespace wf::shell {

struct WindowEntry {
    std::string label;
    std::vector<std::string> webviews; // labels of the window's web views
};

struct AppCore : std::enable_shared_from_this<AppCore> {
    AppDefinition definition;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::unique_ptr<Backend> backend;

    // Window identities: written on the main thread, read from any thread
    // under this short lock.
    mutable std::mutex windows_mutex;
    std::vector<WindowEntry> windows;

    std::atomic<bool> loop_ended{false};

    // For the backends.
    HttpResponse answer_asset(std::string_view url) const;
    // A request that reached the bridge endpoint, with the sender as the
    // engine reported it. `origin` is empty when the engine gave none.
    void handle_bridge_request(std::string window_label, std::string webview_label,
                               std::string origin, std::span<const std::uint8_t> body,
                               Responder respond);
    std::vector<std::string> page_scripts() const;
};

} // namespace wf::shell

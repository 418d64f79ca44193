// The shared state of a running application, behind App and Window handles,
// and the host side of the backend seam. Internal to the core: backends see
// it only as a Host.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/assets/asset_protocol.hpp"
#include "shell/backend/backend.hpp"
#include "shell/backend/host.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/core/app.hpp"

namespace wf::shell {

struct WindowEntry {
    std::string label;
    std::vector<std::string> webviews; // labels of the window's web views
};

struct AppCore final : Host, std::enable_shared_from_this<AppCore> {
    AppDefinition definition;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::unique_ptr<Backend> backend;

    // Window identities, kept here alone: written on the main thread, read
    // from any thread under this short lock.
    mutable std::mutex windows_mutex;
    std::vector<WindowEntry> windows;

    std::atomic<bool> loop_ended{false};

    void window_opened(const std::string& label);

    // Host
    void window_closed(std::string_view label) override;
    void page_committed(std::string_view webview_label) override;
    void page_ended(std::string_view webview_label) override;
    void bridge_request(BridgeRequest request, Responder respond) override;
    void file_drop(std::string_view window_label, FileDrop drop) override;
    HttpResponse asset_request(std::string_view url) override;
    std::string bridge_script() const override;
    std::vector<std::string> bridge_globals() const override;
    std::vector<std::string> page_scripts() const override;
    std::vector<LinkHandoff> link_handoffs() const;
};

} // namespace wf::shell

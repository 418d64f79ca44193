// The engine interface: what a platform backend (GTK + WebKitGTK, Win32)
// provides to the portable core. One implementation is linked per platform.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/definition.hpp"
#include "shell/result.hpp"

namespace wf::shell {

struct AppCore;

// Everything a backend needs to create one window with its web view.
struct WindowSpec {
    const WindowDefinition* definition = nullptr;
    std::string initial_url;               // absolute
    std::vector<std::string> page_scripts; // at document start, in every frame
    std::filesystem::path data_dir;        // web-view data, created beforehand
    const WindowIcon* icon = nullptr;
};

enum class UserDir { config, data, local_data, cache, log, home, temp };

// Read-only state of a window, for the page commands of the window area.
struct WindowState {
    std::string title;
    int inner_x = 0, inner_y = 0, outer_x = 0, outer_y = 0; // physical pixels
    int inner_width = 0, inner_height = 0, outer_width = 0, outer_height = 0;
    double scale_factor = 1.0;
    bool maximized = false, minimized = false, fullscreen = false, focused = false, visible = false,
         decorated = false, resizable = false, always_on_top = false;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // Prepares the toolkit and the web engine (schemes, contexts).
    virtual Status init(AppCore& core) = 0;
    virtual Status create_window(const WindowSpec& spec) = 0;
    // Main thread only.
    virtual void navigate(std::string_view label, const std::string& url) = 0;
    // Serves the event loop; returns when the last window has closed.
    virtual void run() = 0;
    // Thread-safe: queues `fn` to run on the main thread. False when the
    // loop has ended.
    virtual bool post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;

    virtual std::filesystem::path user_dir(UserDir which) const = 0;
    virtual std::optional<WindowState> window_state(std::string_view label) const = 0;
    virtual Status toggle_maximize(std::string_view label) = 0;
};

std::unique_ptr<Backend> create_backend();

} // namespace wf::shell

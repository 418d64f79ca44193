// GTK 3 + WebKitGTK 4.1 backend of the window shell.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/backend.hpp"

namespace wf::shell::gtk {

struct NativeWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
};

class GtkBackend final : public Backend {
  public:
    Status init(AppCore& core) override;
    Status create_window(const WindowSpec& spec) override;
    void navigate(std::string_view label, const std::string& url) override;
    void run() override;
    bool post(std::function<void()> fn) override;
    bool on_main_thread() const override;
    std::filesystem::path user_dir(UserDir which) const override;
    std::optional<WindowState> window_state(std::string_view label) const override;
    Status toggle_maximize(std::string_view label) override;

    AppCore& core() { return *core_; }
    // The label of the window that holds this web view, or empty.
    std::string label_of(WebKitWebView* webview) const;

  private:
    WebKitWebContext* context_for(const std::filesystem::path& data_dir);
    void on_window_destroyed(const std::string& label);

    AppCore* core_ = nullptr;
    std::thread::id main_thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> ended_{false};
    std::map<std::string, NativeWindow, std::less<>> windows_;
    std::map<std::string, WebKitWebContext*> contexts_; // by data folder
};

// Registers the app-local scheme and the bridge scheme on a web context.
void register_schemes(WebKitWebContext* context, GtkBackend& backend);

} // namespace wf::shell::gtk

// The window shell's application: runs an application definition, owns its
// windows by label, serves compiled-in content and carries requests from other
// threads onto the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/core/definition.hpp"
#include "shell/core/plugin.hpp"

namespace wf::shell {

class App;
class Backend;
struct AppCore;

// A copyable handle of one window with its web view. Safe to use from any
// thread: requests travel to the main thread through the request queue.
class Window {
  public:
    Window(std::shared_ptr<AppCore> core, std::string label);
    const std::string& label() const { return label_; }

    // Asks the run loop to point this window's web view at `url`. Returns at
    // once; the result says only whether the request could be queued.
    bool navigate(std::string url) const;

  private:
    std::shared_ptr<AppCore> core_;
    std::string label_;
};

using SetupFn = std::function<Status(App&)>;

class App {
  public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    const AppDefinition& definition() const;
    Plugin* plugin(std::string_view name) const;
    template <class T>
    T* plugin() const {
        for (auto* p : plugins()) {
            if (auto* t = dynamic_cast<T*>(p)) {
                return t;
            }
        }
        return nullptr;
    }
    std::vector<Plugin*> plugins() const;

    // The window that holds the web view labelled `label`, when that window
    // carries the same label and every web view of it does too.
    std::optional<Window> get_webview_window(std::string_view label) const;

    // Runs `fn` on the main thread; from the main thread itself, at once.
    // False once the loop has ended.
    bool run_on_main_thread(std::function<void()> fn) const;

    Backend& backend() const;
    const std::shared_ptr<AppCore>& core() const { return core_; }

  private:
    std::shared_ptr<AppCore> core_;
};

class Builder {
  public:
    Builder();
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& setup(SetupFn fn);

    // Runs the application on `backend` (the program picks it, usually
    // make_platform_backend()). Returns every error that stops it from
    // running, of kind setup when the application's own set-up failed, for
    // the caller to report; once its loop runs it does not return: when the
    // last window closes the process exits with status 0.
    Error run(AppDefinition definition, std::unique_ptr<Backend> backend);

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupFn setup_;
};

} // namespace wf::shell

// A backend without a display: fixed windows, monitors and folders, and a
// record of the scripts the shell runs in pages. Lets the page commands run
// through run_shell_command exactly as the bridge runs them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/bridge/origin.hpp"
#include "shell/commands/dispatch.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell::test {

class FakeBackend final : public Backend {
  public:
    Status init(Host&) override { return ok(); }
    Status create_window(const WindowPlan&) override { return ok(); }
    void navigate(std::string_view, const std::string&) override {}
    void run() override {}
    bool post(std::function<void()> fn) override {
        if (!accept_posts) {
            return false;
        }
        posted.push_back(std::move(fn));
        return true;
    }
    bool on_main_thread() const override { return main_thread; }
    std::filesystem::path user_dir(UserDir which) const override {
        auto it = dirs.find(which);
        return it == dirs.end() ? std::filesystem::path() : it->second;
    }
    std::optional<WindowState> window_state(std::string_view label) const override {
        auto it = windows.find(std::string(label));
        if (it == windows.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    std::string_view app_origin() const override { return origin; }
    Status toggle_maximize(std::string_view label) override {
        toggled.emplace_back(label);
        return ok();
    }
    Result<std::filesystem::path> resource_dir() const override { return resources; }
    Result<std::optional<std::string>> bundle_type() const override {
        return std::optional<std::string>();
    }
    Result<std::vector<Monitor>> monitors() const override { return monitor_list; }
    Status evaluate_script(std::string_view webview, const std::string& script) override {
        scripts.emplace_back(std::string(webview), script);
        return ok();
    }
    Result<RgbaImage> decode_image(ImageFormat format, std::span<const std::uint8_t> bytes,
                                   const ImageLimits&) const override {
        decoded.emplace_back(format, bytes.size());
        if (decode_failure) {
            return Error{*decode_failure};
        }
        return RgbaImage{1, 1, {1, 2, 3, 4}};
    }
    menu::MenuPlatform* menus() override { return menu_platform; }

    std::string_view origin = custom_scheme_origin;
    bool main_thread = true;
    bool accept_posts = true;
    std::vector<std::function<void()>> posted;
    std::map<UserDir, std::filesystem::path> dirs;
    std::filesystem::path resources = "/opt/wrenfold";
    std::map<std::string, WindowState> windows;
    std::vector<Monitor> monitor_list;
    std::vector<std::string> toggled;
    // Web view and script run there, or event delivery to its document.
    std::vector<std::pair<std::string, std::string>> scripts;
    mutable std::vector<std::pair<ImageFormat, std::size_t>> decoded;
    std::optional<std::string> decode_failure;
    menu::MenuPlatform* menu_platform = nullptr; // none: no menus on this platform
};

// The one document of a fake web view: what reaches it is kept in the
// backend's `scripts`, beside its label.
class RecordedRoute final : public EventRoute {
  public:
    RecordedRoute(FakeBackend* backend, std::string webview)
        : EventRoute(1), backend_(backend), webview_(std::move(webview)) {}
    bool deliver(const std::string& delivery) override {
        backend_->scripts.emplace_back(webview_, delivery);
        return true;
    }

  private:
    FakeBackend* backend_;
    std::string webview_;
};

// An application core around a FakeBackend, with the launcher's identity and
// one window "main" holding web view "main".
struct FakeApp {
    // Work still queued holds the core (and the core the backend, which holds
    // the queue), as on a real loop until it ends: end it the same way, by
    // dropping the work. Dropped from a vector of our own, because the last
    // reference to the core, and so the backend, may go with it.
    ~FakeApp() {
        auto pending = std::move(backend->posted);
        backend = nullptr;
        core.reset();
        pending.clear();
    }

    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    FakeApp() : core(std::make_shared<AppCore>()) {
        auto b = std::make_unique<FakeBackend>();
        backend = b.get();
        core->backend = std::move(b);
        core->definition.identity.identifier = "com.wrenfold.app";
        core->definition.package.name = "Wrenfold";
        core->definition.package.version = *SemVer::parse("0.9.0");
        core->windows.push_back({"main", {"main"}});
        WindowState main;
        main.title = "Wrenfold";
        main.inner_width = 1440;
        main.inner_height = 900;
        main.resizable = true;
        backend->windows["main"] = main;
    }

    // Runs one command as a page of `webview` would, and insists on exactly
    // one answer.
    Result<nlohmann::json> run(std::string key, nlohmann::json args = nlohmann::json::object(),
                               std::string webview = "main",
                               std::string origin = "wrenfold://localhost") {
        auto colon = key.find(':');
        auto& route = documents[webview];
        if (!route) {
            route = std::make_shared<RecordedRoute>(backend, webview);
        }
        Invocation call{key,
                        key.substr(colon + 1),
                        std::move(args),
                        Caller{webview, webview, std::move(origin), true, route},
                        {}};
        int answers = 0;
        std::optional<Result<nlohmann::json>> answer;
        run_shell_command(*core, std::move(call), [&](Result<nlohmann::json> r) {
            ++answers;
            answer.emplace(std::move(r));
        });
        EXPECT_EQ(answers, 1) << key;
        if (!answer) {
            return Error{"no answer"};
        }
        return std::move(*answer);
    }

    std::shared_ptr<AppCore> core;
    FakeBackend* backend = nullptr;
    std::map<std::string, std::shared_ptr<EventRoute>> documents; // by web view
};

inline std::string error_of(const Result<nlohmann::json>& r) {
    return r ? "(succeeded with " + r.value().dump() + ")" : r.error().message;
}

} // namespace wf::shell::test

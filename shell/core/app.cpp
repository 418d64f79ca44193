#include "shell/core/app.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "shell/bridge/origin.hpp"
#include "shell/commands/dispatch.hpp"
#include "shell/core/app_core.hpp"
#include "shell/core/settings.hpp"

namespace wf::shell {

// ------------------------------------------------------------------ Window --

Window::Window(std::shared_ptr<AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

bool Window::navigate(std::string url) const {
    auto core = core_;
    std::string label = label_;
    return core->backend->post(
        [core, label, url = std::move(url)] { core->backend->navigate(label, url); });
}

// --------------------------------------------------------------------- App --

const AppDefinition& App::definition() const {
    return core_->definition;
}

Plugin* App::plugin(std::string_view name) const {
    for (auto& p : core_->plugins) {
        if (p->name() == name) {
            return p.get();
        }
    }
    return nullptr;
}

std::vector<Plugin*> App::plugins() const {
    std::vector<Plugin*> out;
    for (auto& p : core_->plugins) {
        out.push_back(p.get());
    }
    return out;
}

std::optional<Window> App::get_webview_window(std::string_view label) const {
    std::lock_guard lock(core_->windows_mutex);
    for (const auto& window : core_->windows) {
        bool holds = false;
        bool all_same = true;
        for (const auto& webview : window.webviews) {
            holds = holds || webview == label;
            all_same = all_same && webview == window.label;
        }
        if (holds) {
            if (window.label != label || !all_same) {
                return std::nullopt;
            }
            return Window(core_, window.label);
        }
    }
    return std::nullopt;
}

bool App::run_on_main_thread(std::function<void()> fn) const {
    if (core_->backend->on_main_thread()) {
        fn();
        return true;
    }
    return core_->backend->post(std::move(fn));
}

Backend& App::backend() const {
    return *core_->backend;
}

// ----------------------------------------------------------------- AppCore --

void AppCore::window_opened(const std::string& label) {
    std::lock_guard lock(windows_mutex);
    windows.push_back({label, {label}});
}

void AppCore::window_closed(std::string_view label) {
    forget_page_state(*this, label);
    std::lock_guard lock(windows_mutex);
    std::erase_if(windows, [&](const WindowEntry& w) { return w.label == label; });
}

void AppCore::page_committed(std::string_view webview_label) {
    forget_page_state(*this, webview_label);
}

void AppCore::page_ended(std::string_view webview_label) {
    forget_page_state(*this, webview_label);
}

HttpResponse AppCore::asset_request(std::string_view url) {
    const SecuritySettings& security = definition.security;
    AssetRequestOptions options{
        backend->app_origin(), security.headers ? &*security.headers : nullptr,
        security.csp ? &*security.csp : nullptr, csp_may_add_hashes(security)};
    return answer_asset_request(*definition.assets, url, options);
}

std::string AppCore::bridge_script() const {
    return bridge_page_script(backend->app_origin(), definition.page.with_global_api);
}

std::vector<std::string> AppCore::bridge_globals() const {
    return bridge_page_globals(definition.page.with_global_api);
}

std::vector<LinkHandoff> AppCore::link_handoffs() const {
    std::vector<LinkHandoff> out;
    for (const auto& plugin : plugins) {
        for (auto& handoff : plugin->link_handoffs()) {
            out.push_back(std::move(handoff));
        }
    }
    return out;
}

std::vector<std::string> AppCore::page_scripts() const {
    std::vector<std::string> scripts;
    for (const auto& plugin : plugins) {
        for (auto& script : plugin->page_scripts()) {
            scripts.push_back(std::move(script));
        }
    }
    if (definition.security.freeze_prototype) {
        // Last of the document-start scripts, so that those of the shell
        // have set themselves up. (A backend that sets the bridge up on
        // first use does so after it: the bridge's script changes no
        // prototype.)
        scripts.emplace_back("Object.freeze(Object.prototype);\n");
    }
    return scripts;
}

void AppCore::bridge_request(BridgeRequest request, Responder respond) {
    // Who is asking is settled before anything the page sent is read.
    const bool local = is_local_sender(backend->app_origin(), request.origin, request.ancestors);
    PageRequest page{Caller{std::move(request.window), std::move(request.webview),
                            std::move(request.origin), local, std::move(request.events)},
                     std::move(request.key), std::move(request.args_text), request.args_withheld};
    dispatch(*this, std::move(page), std::move(respond));
}

void AppCore::file_drop(std::string_view window_label, FileDrop drop) {
    deliver_file_drop(*this, window_label, drop);
}

// ----------------------------------------------------------------- Builder --

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupFn fn) {
    setup_ = std::move(fn);
    return *this;
}

namespace {

std::string initial_url(const WindowDefinition& def, std::string_view app_origin) {
    if (def.url_is_external) {
        return def.url;
    }
    std::string path = def.url;
    while (!path.empty() && path.front() == '/') {
        path.erase(0, 1);
    }
    return std::string(app_origin) + "/" + path;
}

} // namespace

Error Builder::run(AppDefinition definition, std::unique_ptr<Backend> backend) {
    if (definition.assets == nullptr) {
        return Error{"the application definition carries no asset table"};
    }
    if (backend == nullptr) {
        return Error{"no window-shell backend was given"};
    }
    std::vector<std::string_view> facilities;
    for (const auto& plugin : plugins_) {
        facilities.push_back(plugin->name());
    }
    if (auto status = check_settings(definition, facilities); !status) {
        return status.error();
    }
    auto core = std::make_shared<AppCore>();
    core->definition = std::move(definition);
    core->plugins = std::move(plugins_);
    core->backend = std::move(backend);
    if (core->definition.page.enable_gtk_app_id) {
        core->backend->use_application_id(core->definition.identity.identifier);
    }
    if (auto status = core->backend->init(*core); !status) {
        return status.error();
    }
    App app(core);
    for (auto& plugin : core->plugins) {
        if (auto status = plugin->setup(app); !status) {
            return Error{"failed to set up facility " + std::string(plugin->name()) + ": " +
                         status.error().message};
        }
    }
    const AppDefinition& def = core->definition;
    def.assets->setup();

    const auto bridge = core->bridge_script();
    const auto globals = core->bridge_globals();
    const auto scripts = core->page_scripts();
    const auto handoffs = core->link_handoffs();
    for (const auto& window : def.windows) {
        if (!window.create) {
            continue;
        }
        WindowPlan plan;
        plan.definition = &window;
        plan.initial_url = initial_url(window, core->backend->app_origin());
        plan.bridge_script = bridge;
        plan.bridge_globals = globals;
        plan.page_scripts = scripts;
        plan.link_handoffs = handoffs;
        plan.icon = def.window_icon ? &*def.window_icon : nullptr;
        plan.background = window.background_color.value_or(default_background);
        plan.served_background = window.background_color.value_or(engine_background);
        plan.data_dir = window.data_directory ? std::filesystem::path(*window.data_directory)
                                              : core->backend->user_dir(UserDir::local_data) /
                                                    def.identity.identifier;
        std::error_code ec;
        std::filesystem::create_directories(plan.data_dir, ec);
        if (ec) {
            return Error::plain(Error::Kind::setup, "cannot create the web view data folder " +
                                                        plan.data_dir.string() + ": " +
                                                        ec.message());
        }
        if (auto status = core->backend->create_window(plan); !status) {
            return Error::plain(Error::Kind::setup, status.error().message);
        }
        core->window_opened(window.label);
    }

    if (setup_) {
        if (auto status = setup_(app); !status) {
            return Error::plain(Error::Kind::setup, status.error().message);
        }
    }

    core->backend->run();
    core->loop_ended = true;
    for (auto& plugin : core->plugins) {
        plugin->on_exit(app);
    }
    // Other threads (a hand-over still asleep, readers of a child's output) may
    // still run: end without running static destructors under them. _Exit,
    // not quick_exit: nothing registers at_quick_exit handlers, and MinGW's
    // C runtime (msvcrt) has no quick_exit.
    std::fflush(nullptr);
    if (const int signal_number = core->backend->ending_signal(); signal_number != 0) {
        // Ended by a signal as its sender meant, now that the pages are
        // saved: with its default action, as if never handled.
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    }
    std::_Exit(core->backend->exit_status());
}

} // namespace wf::shell

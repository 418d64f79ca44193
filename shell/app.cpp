#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "shell/app_core.hpp"
#include "shell/fatal.hpp"
#include "shell/origin.hpp"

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

HttpResponse AppCore::answer_asset(std::string_view url) const {
    AssetRequestOptions options{
        app_origin, definition.security.headers ? &*definition.security.headers : nullptr};
    return answer_asset_request(*definition.assets, url, options);
}

std::vector<std::string> AppCore::page_scripts() const {
    std::vector<std::string> scripts{bridge_page_script()};
    for (const auto& plugin : plugins) {
        for (auto& script : plugin->page_scripts()) {
            scripts.push_back(std::move(script));
        }
    }
    return scripts;
}

void AppCore::handle_bridge_request(std::string window_label, std::string webview_label,
                                    std::string origin, std::span<const std::uint8_t> body,
                                    Responder respond) {
    auto message = decode_bridge_message(body);
    if (!message) {
        respond(message.error());
        return;
    }
    Caller caller{std::move(window_label), std::move(webview_label), origin,
                  !origin.empty() && is_local_page(origin)};
    dispatch(*this, std::move(caller), std::move(*message), std::move(respond));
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

std::string initial_url(const WindowDefinition& def) {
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

Error Builder::run(AppDefinition definition) {
    if (definition.assets == nullptr) {
        return Error{"the application definition carries no asset table"};
    }
    auto core = std::make_shared<AppCore>();
    core->definition = std::move(definition);
    core->plugins = std::move(plugins_);
    core->backend = create_backend();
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

    const auto scripts = core->page_scripts();
    for (const auto& window : def.windows) {
        if (!window.create) {
            continue;
        }
        WindowSpec params;
        params.definition = &window;
        params.initial_url = initial_url(window);
        params.page_scripts = scripts;
        params.icon = def.window_icon ? &*def.window_icon : nullptr;
        params.data_dir = window.data_directory ? std::filesystem::path(*window.data_directory)
                                                : core->backend->user_dir(UserDir::local_data) /
                                                      def.identity.identifier;
        std::error_code ec;
        std::filesystem::create_directories(params.data_dir, ec);
        if (ec) {
            fail("error while setting up the application: cannot create the web view data folder " +
                 params.data_dir.string() + ": " + ec.message());
        }
        if (auto status = core->backend->create_window(params); !status) {
            fail("error while setting up the application: " + status.error().message);
        }
        std::lock_guard lock(core->windows_mutex);
        core->windows.push_back({window.label, {window.label}});
    }

    if (setup_) {
        if (auto status = setup_(app); !status) {
            fail("error while setting up the application: " + status.error().message);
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
    std::_Exit(0);
}

} // namespace wf::shell

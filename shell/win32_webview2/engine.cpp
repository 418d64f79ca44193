#include "shell/win32_webview2/engine_impl.hpp"

namespace wf::shell::webview2 {

using namespace engine_detail;

namespace engine_detail {

std::wstring widen(std::string_view s) {
    if (s.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view s) {
    if (s.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr,
                                        0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::string hresult_text(HRESULT hr) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "HRESULT 0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
}

// The HRESULT and, where the system has one, its description.
std::string error_text(HRESULT hr) {
    std::string out = hresult_text(hr);
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (n > 0 && text != nullptr) {
        std::wstring w(text, n);
        while (!w.empty() &&
               (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.'))
            w.pop_back();
        if (!w.empty())
            out += ": " + narrow(w);
    }
    ::LocalFree(text);
    return out;
}

bool header_safe(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool starts_with_app_origin(std::string_view uri) {
    const std::string_view origin = app_local_origin;
    // The engine hands the URI over normalised (lower-case scheme and host);
    // only the origin itself counts, not "http://wrenfold.localhost.example".
    return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin &&
           (uri[origin.size()] == '/' || uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

wchar_t* co_copy(const std::wstring& s) {
    auto* out = static_cast<wchar_t*>(::CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (out != nullptr)
        std::wmemcpy(out, s.c_str(), s.size() + 1);
    return out;
}

} // namespace engine_detail

namespace {

// The environment options the loader reads, as a plain COM object: the SDK's
// own options class needs WRL. Newer option interfaces are not offered, so
// the loader keeps its defaults for those.
class EnvironmentOptions final
    : public RefCounted<EnvironmentOptions, ICoreWebView2EnvironmentOptions,
                        IID_ICoreWebView2EnvironmentOptions> {
  public:
    explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return give(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        arguments_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        return give(language_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        language_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return give(target_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        target_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr)
            return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return S_OK;
    }

  private:
    friend class RefCounted<EnvironmentOptions, ICoreWebView2EnvironmentOptions,
                            IID_ICoreWebView2EnvironmentOptions>;
    ~EnvironmentOptions() = default;
    static HRESULT give(const std::wstring& s, LPWSTR* value) {
        if (value == nullptr)
            return E_POINTER;
        *value = co_copy(s);
        return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    std::wstring arguments_;
    std::wstring language_;
    std::wstring target_ = WF_WEBVIEW2_TARGET_VERSION;
};

} // namespace

Status enter_sta() {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (hr == RPC_E_CHANGED_MODE)
        return Error{"the main thread is already a multithreaded COM apartment; the web view "
                     "needs a single-threaded one"};
    if (FAILED(hr))
        return Error{"cannot initialise COM: " + hresult_text(hr)};
    return ok();
}

std::filesystem::path loader_beside_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path() / L"WebView2Loader.dll";
}

LRESULT CALLBACK Engine::Impl::defer_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == defer_message) {
        if (auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            self->run_deferred();
        return 0;
    }
    if (msg == WM_TIMER && wparam == exit_wait_timer) {
        ::KillTimer(hwnd, exit_wait_timer);
        if (auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
            auto keep = self->shared_from_this(); // what runs may end the engine
            self->finish_exit_wait(false);
        }
        return 0;
    }
    if (msg == WM_TIMER && wparam == busy_timer_id) {
        ::KillTimer(hwnd, busy_timer_id);
        if (auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            self->on_busy_patience_spent();
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

bool Engine::Impl::make_deferrer() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = defer_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WrenfoldWebViewDeferred";
    ::RegisterClassW(&wc); // fails harmlessly once registered
    deferrer = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
    if (deferrer == nullptr)
        return false;
    ::SetWindowLongPtrW(deferrer, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

// Runs `fn` on this thread once the current handler has returned.
void Engine::Impl::defer(std::function<void()> fn) {
    deferred.push_back(std::move(fn));
    if (deferred.size() == 1)
        ::PostMessageW(deferrer, defer_message, 0, 0);
}

void Engine::Impl::run_deferred() {
    auto keep = shared_from_this(); // what runs may end the engine
    std::deque<std::function<void()>> batch;
    batch.swap(deferred);
    for (auto& fn : batch)
        fn();
}

void Engine::Impl::report_ready(Status result) {
    if (ready_reported)
        return;
    ready_reported = true;
    if (!result)
        close();
    if (callbacks.ready)
        callbacks.ready(std::move(result));
}

void Engine::Impl::fail(const std::string& what, HRESULT hr, StartFailure kind) {
    fail_with(kind, what + ": " + hresult_text(hr));
}

void Engine::Impl::fail_with(StartFailure kind, std::string message) {
    if (recovering) {
        // Already running: there is no start to fail, only a window
        // that stays as it is.
        recovering = false;
        notice("the web view could not be brought back: " + message);
        close();
        return;
    }
    failure = StartError{kind, message};
    report_ready(Error{std::move(message)});
}

void Engine::Impl::notice(const std::string& text) {
    if (callbacks.notice)
        callbacks.notice(text);
}

void Engine::Impl::drop_webview() {
    forget_frames();
    if (controller)
        controller->Close();
    webview.reset();
    controller.reset();
    environment.reset();
}

void Engine::Impl::close() {
    closed = true;
    is_ready = false;
    end_busy();
    drop_webview();
}

void Engine::Impl::recreate() {
    drop_webview();
    is_ready = false;
    recovering = true;
    features = Features{};
    std::weak_ptr<Impl> weak = weak_from_this();
    auto done = EnvironmentCompleted::make([weak](HRESULT hr, ICoreWebView2Environment* env) {
        if (auto self = weak.lock())
            self->on_environment(hr, env);
        return S_OK;
    });
    ComPtr<ICoreWebView2EnvironmentOptions> environment_options;
    if (!options.browser_arguments.empty())
        environment_options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
            new EnvironmentOptions(widen(options.browser_arguments)));
    const HRESULT hr = create_environment(nullptr, options.data_dir.c_str(),
                                          environment_options.get(), done.get());
    if (FAILED(hr))
        fail("cannot create the web view environment", hr);
}

void Engine::Impl::on_environment(HRESULT hr, ICoreWebView2Environment* env) {
    if (closed)
        return;
    if (FAILED(hr) || env == nullptr)
        return fail("cannot create the web view environment", FAILED(hr) ? hr : E_POINTER);
    environment = ComPtr<ICoreWebView2Environment>(env);
    controller_attempts = 0;
    create_controller();
}

void Engine::Impl::create_controller() {
    if (closed || !environment)
        return;
    ++controller_attempts;
    std::weak_ptr<Impl> weak = weak_from_this();
    auto done = ControllerCompleted::make([weak](HRESULT result, ICoreWebView2Controller* c) {
        if (auto self = weak.lock())
            self->on_controller(result, c);
        return S_OK;
    });
    const HRESULT hr = environment->CreateCoreWebView2Controller(options.parent, done.get());
    if (FAILED(hr))
        fail("cannot create the web view", hr);
}

void Engine::Impl::on_controller(HRESULT hr, ICoreWebView2Controller* c) {
    if (closed)
        return;
    if (FAILED(hr) || c == nullptr) {
        if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) &&
            controller_attempts < max_controller_attempts) {
            // Microsoft's guidance: creation can fail transiently; try
            // again, out of this completion handler.
            std::weak_ptr<Impl> weak = weak_from_this();
            defer([weak] {
                if (auto self = weak.lock())
                    self->create_controller();
            });
            return;
        }
        return fail_with(StartFailure::engine, "controller creation failed with " +
                                                   error_text(FAILED(hr) ? hr : E_POINTER) +
                                                   " (attempt " +
                                                   std::to_string(controller_attempts) + ")");
    }
    controller = ComPtr<ICoreWebView2Controller>(c);
    hr = controller->get_CoreWebView2(webview.put());
    if (FAILED(hr) || !webview)
        return fail("cannot reach the web view", FAILED(hr) ? hr : E_POINTER);
    // Without the filter for every request source kind, requests of
    // cross-origin frames and workers to the app-local origin would not
    // be ours to answer: they would go to whatever listens on
    // 127.0.0.1:80, under the start page's own origin.
    if (!webview.as<ICoreWebView2_22>(IID_ICoreWebView2_22))
        return fail_with(StartFailure::old_runtime, "the Microsoft Edge WebView2 Runtime " +
                                                        version +
                                                        " is too old: Wrenfold needs version " +
                                                        minimum_runtime() + " or later");
    // Before the web view has bounds to paint in: it would paint white
    // until the first page's first frame. A runtime without the setting,
    // or refusing the colour, leaves its own; that is no failure.
    // A web view made again after its browser process died paints what
    // the page it shows again had under it.
    put_background();
    fit();

    hr = apply_settings();
    if (FAILED(hr))
        return fail("cannot apply the web view settings", hr);
    if (options.file_drops) {
        if (auto c4 = controller.as<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
            // Files dropped from outside must reach the page, where the
            // shell's drop script takes them: the engine names their
            // paths only to a page that posts them.
            features.external_drop_setting = SUCCEEDED(c4->put_AllowExternalDrop(TRUE));
        }
    }
    hr = add_request_filters();
    if (FAILED(hr))
        return fail("cannot route the app-local origin to the launcher", hr);
    hr = subscribe();
    if (FAILED(hr))
        return fail("cannot subscribe to the web view's events", hr);

    // Scripts go in before the first navigation; their completion is
    // awaited so that the first document surely gets them.
    scripts_pending = static_cast<int>(options.page_scripts.size());
    if (scripts_pending == 0)
        return navigate_initial();
    std::weak_ptr<Impl> weak = weak_from_this();
    for (const auto& script : options.page_scripts) {
        auto added = ScriptAdded::make([weak](HRESULT result, LPCWSTR) {
            if (auto self = weak.lock())
                self->on_script_added(result);
            return S_OK;
        });
        hr = webview->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), added.get());
        if (FAILED(hr))
            return fail("cannot add a page script", hr);
    }
}

void Engine::Impl::on_script_added(HRESULT hr) {
    if (closed || (ready_reported && !recovering))
        return;
    if (FAILED(hr))
        return fail("cannot add a page script", hr);
    if (--scripts_pending == 0)
        navigate_initial();
}

HRESULT Engine::Impl::apply_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    HRESULT hr = webview->get_Settings(settings.put());
    if (FAILED(hr) || !settings)
        return FAILED(hr) ? hr : E_POINTER;
    const Settings& s = options.settings;
    for (HRESULT step :
         {settings->put_AreDevToolsEnabled(s.devtools),
          settings->put_AreDefaultContextMenusEnabled(s.context_menus),
          settings->put_IsStatusBarEnabled(s.status_bar),
          settings->put_IsZoomControlEnabled(s.zoom_control),
          settings->put_IsScriptEnabled(s.scripts), settings->put_IsWebMessageEnabled(TRUE),
          settings->put_AreDefaultScriptDialogsEnabled(s.default_script_dialogs),
          // Pages reach the host through messages only.
          settings->put_AreHostObjectsAllowed(FALSE)}) {
        if (FAILED(step))
            return step;
    }
    if (auto s3 = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        hr = s3->put_AreBrowserAcceleratorKeysEnabled(s.accelerator_keys);
        if (FAILED(hr))
            return hr;
        features.accelerator_key_setting = true;
    }
    return S_OK;
}

// Registers every handler of the engine, in this order: a failure stops
// the rest, and start-up then fails with it.
HRESULT Engine::Impl::subscribe() {
    for (HRESULT (Impl::*step)() :
         {&Impl::subscribe_resources, &Impl::subscribe_messages, &Impl::subscribe_page_loads,
          &Impl::subscribe_process_failures, &Impl::subscribe_fullscreen,
          &Impl::subscribe_permissions, &Impl::subscribe_context_menu, &Impl::subscribe_keys,
          &Impl::subscribe_navigation_starting, &Impl::subscribe_closing, &Impl::subscribe_dialogs,
          &Impl::subscribe_frames}) {
        if (const HRESULT hr = (this->*step)(); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT Engine::Impl::subscribe_fullscreen() {
    std::weak_ptr<Impl> weak = weak_from_this();
    EventRegistrationToken token{};
    // A page's element went fullscreen or left it. The engine fills the
    // web view only; the window is the backend's to change, which
    // moves and restyles it, so not inside the handler.
    HRESULT hr = webview->add_ContainsFullScreenElementChanged(
        FullScreenChanged::make([weak](ICoreWebView2* sender, IUnknown*) {
            BOOL contains = FALSE;
            auto self = weak.lock();
            if (self && SUCCEEDED(sender->get_ContainsFullScreenElement(&contains)))
                self->defer([weak, on = contains != FALSE] {
                    if (auto self = weak.lock())
                        self->set_fullscreen(on);
                });
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    return S_OK;
}

void Engine::Impl::set_fullscreen(bool on) {
    if (closed || on == fullscreen)
        return;
    fullscreen = on;
    if (callbacks.fullscreen)
        callbacks.fullscreen(on);
}

// Whatever was fullscreen belonged to a document that is gone now. Not
// checked now: its going fullscreen may still be waiting to be done.
void Engine::Impl::leave_fullscreen_later() {
    std::weak_ptr<Impl> weak = weak_from_this();
    defer([weak] {
        if (auto self = weak.lock())
            self->set_fullscreen(false);
    });
}

void Engine::Impl::put_background() {
    if (auto c2 = controller.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        const Options::Colour& c =
            served_background_shown ? options.served_background : options.background;
        (void)c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c.a, c.r, c.g, c.b});
    }
}

void Engine::Impl::fit() {
    if (!controller)
        return;
    RECT bounds{};
    if (::GetClientRect(options.parent, &bounds))
        controller->put_Bounds(bounds);
}

Engine::Engine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Engine::~Engine() {
    if (impl_)
        impl_->close();
}

namespace {

struct Loader {
    BrowserVersionFn version = nullptr;
    CreateEnvironmentFn create = nullptr;
};

Error start_error(StartError* why, StartFailure kind, std::string message) {
    if (why != nullptr)
        *why = StartError{kind, message};
    return Error{std::move(message)};
}

Result<Loader> open_loader(const std::filesystem::path& loader, StartError* why) {
    // A relative name would send LoadLibrary through the DLL search path,
    // where any folder on it could stand in for the loader.
    if (!loader.is_absolute())
        return start_error(why, StartFailure::no_loader,
                           "the web view loader's location is unknown: " + loader.string());
    HMODULE dll = ::LoadLibraryExW(loader.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr)
        return start_error(why, StartFailure::no_loader,
                           "cannot load the web view loader " + narrow(loader.wstring()) +
                               " (error " + std::to_string(::GetLastError()) + ")");
    // The module stays loaded for the life of the process: the engine's
    // objects may call back into it at any time.
    Loader out;
    out.version = reinterpret_cast<BrowserVersionFn>(reinterpret_cast<void*>(
        ::GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
    out.create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
    if (out.version == nullptr || out.create == nullptr)
        return start_error(why, StartFailure::no_loader,
                           "the web view loader " + narrow(loader.wstring()) +
                               " lacks the functions of WebView2Loader.dll");
    return out;
}

Result<std::string> ask_version(const Loader& loader, StartError* why) {
    CoString version;
    const HRESULT hr = loader.version(nullptr, version.put());
    std::string text = narrow(version.str());
    if (FAILED(hr) || text.empty())
        return start_error(
            why, StartFailure::no_runtime,
            "the Microsoft Edge WebView2 Runtime is not installed (" +
                hresult_text(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) + ")");
    return text;
}

} // namespace

Result<std::string> installed_runtime(const std::filesystem::path& loader, StartError* why) {
    auto opened = open_loader(loader, why);
    if (!opened)
        return opened.error();
    return ask_version(*opened, why);
}

Result<std::unique_ptr<Engine>> Engine::start(Options options, Callbacks callbacks,
                                              StartError* why) {
    auto failed = [why](StartFailure kind, std::string message) -> Result<std::unique_ptr<Engine>> {
        return start_error(why, kind, std::move(message));
    };
    if (options.parent == nullptr || !::IsWindow(options.parent))
        return failed(StartFailure::engine, "the web view needs a window to live in");
    auto loader = open_loader(options.loader, why);
    if (!loader)
        return loader.error();
    auto version = ask_version(*loader, why);
    if (!version)
        return version.error();
    auto impl = std::make_shared<Impl>();
    impl->version = std::move(*version);
    auto create_fn = loader->create;

    std::error_code ec;
    std::filesystem::create_directories(options.data_dir, ec);
    if (ec || !std::filesystem::is_directory(options.data_dir, ec))
        return failed(StartFailure::engine, "cannot create the web view data folder " +
                                                narrow(options.data_dir.wstring()) + ": " +
                                                (ec ? ec.message() : "not a folder"));

    impl->options = std::move(options);
    impl->callbacks = std::move(callbacks);
    impl->create_environment = create_fn;
    impl->committed_source = impl->options.initial_url;
    if (!impl->make_deferrer())
        return failed(StartFailure::engine, "cannot create the web view's message window: error " +
                                                std::to_string(::GetLastError()));
    std::weak_ptr<Impl> weak = impl;
    auto done = EnvironmentCompleted::make([weak](HRESULT hr, ICoreWebView2Environment* env) {
        if (auto self = weak.lock())
            self->on_environment(hr, env);
        return S_OK;
    });
    ComPtr<ICoreWebView2EnvironmentOptions> environment_options;
    if (!impl->options.browser_arguments.empty())
        environment_options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
            new EnvironmentOptions(widen(impl->options.browser_arguments)));
    const HRESULT hr =
        create_fn(nullptr, impl->options.data_dir.c_str(), environment_options.get(), done.get());
    if (FAILED(hr))
        return failed(StartFailure::engine,
                      "cannot create the web view environment: " + hresult_text(hr));
    return std::unique_ptr<Engine>(new Engine(std::move(impl)));
}

const std::string& Engine::runtime_version() const {
    return impl_->version;
}

Features Engine::features() const {
    return impl_->features;
}

StartError Engine::failure() const {
    return impl_->failure;
}

std::string minimum_runtime() {
    return narrow(WF_WEBVIEW2_TARGET_VERSION);
}

bool Engine::ready() const {
    return impl_->is_ready;
}

Status Engine::navigate(const std::string& url) {
    if (impl_->unload_done && !impl_->closed) {
        // Asking the page to go: another navigation now would end ours as
        // cancelled, and look like a page that stayed.
        impl_->held_navigation = url;
        return ok();
    }
    if (impl_->recovering && !impl_->closed) {
        impl_->requested = url;
        return ok();
    }
    if (!impl_->is_ready || !impl_->webview)
        return Error{"the web view is not ready"};
    const HRESULT hr = impl_->webview->Navigate(widen(url).c_str());
    if (FAILED(hr))
        return Error{"cannot navigate to " + url + ": " + hresult_text(hr)};
    impl_->requested = url;
    return ok();
}

std::string Engine::source() const {
    CoString source;
    if (impl_->closed || !impl_->webview || FAILED(impl_->webview->get_Source(source.put())))
        return {};
    return narrow(source.str());
}

Status Engine::execute_script(const std::string& script) {
    if (!impl_->is_ready || !impl_->webview)
        return Error{"the web view is not ready"};
    // The completion keeps nothing of ours: the engine holds it until the
    // script has run, which may be after this web view is gone.
    const auto done = ScriptExecuted::make(nullptr);
    const HRESULT hr = impl_->webview->ExecuteScript(widen(script).c_str(), done.get());
    if (FAILED(hr))
        return Error{"cannot run a script in the page: " + hresult_text(hr)};
    return ok();
}

Result<RECT> Engine::bounds() const {
    if (impl_->closed || !impl_->controller)
        return Error{"the web view is not ready"};
    RECT bounds{};
    const HRESULT hr = impl_->controller->get_Bounds(&bounds);
    if (FAILED(hr))
        return Error{"cannot read the web view's bounds: " + hresult_text(hr)};
    return bounds;
}

Status Engine::open_devtools() {
    if (!impl_->is_ready || !impl_->webview)
        return Error{"the web view is not ready"};
    // The engine's own word on the setting, not the options we started with.
    ComPtr<ICoreWebView2Settings> settings;
    BOOL enabled = FALSE;
    HRESULT hr = impl_->webview->get_Settings(settings.put());
    if (SUCCEEDED(hr) && settings)
        hr = settings->get_AreDevToolsEnabled(&enabled);
    if (FAILED(hr) || !settings)
        return Error{"cannot read the web view's settings: " + hresult_text(hr)};
    if (!enabled)
        return Error{"developer tools are not enabled for this web view"};
    hr = impl_->webview->OpenDevToolsWindow();
    if (FAILED(hr))
        return Error{"cannot open the developer tools: " + hresult_text(hr)};
    return ok();
}

void Engine::fit_to_window() {
    impl_->fit();
}

void Engine::focus() {
    if (impl_->controller)
        impl_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void Engine::close() {
    impl_->close();
}

void Engine::unload_page(std::function<void(Unload)> done, bool ask) {
    impl_->unload_page(std::move(done), ask);
}

bool Engine::unloading() const {
    return static_cast<bool>(impl_->unload_done);
}

void Engine::close_and_wait(std::chrono::milliseconds bound, std::function<void(bool)> done) {
    impl_->close_and_wait(bound, std::move(done));
}

void Engine::answer_busy_page(bool reload) {
    impl_->answer_busy_page(reload);
}

void Engine::on_window_message(UINT msg, WPARAM wparam, LPARAM /*lparam*/) {
    if (!impl_->controller)
        return;
    switch (msg) {
    case WM_SIZE:
        // A minimised web view stops rendering instead of drawing nothing.
        impl_->controller->put_IsVisible(wparam != SIZE_MINIMIZED);
        if (wparam != SIZE_MINIMIZED)
            impl_->fit();
        break;
    case WM_DPICHANGED:
        impl_->fit();
        break;
    case WM_MOVE:
    case WM_MOVING:
        // Keeps the engine's popups (menus, pickers) beside the window.
        impl_->controller->NotifyParentWindowPositionChanged();
        break;
    case WM_ACTIVATE:
        // Otherwise the keyboard goes nowhere after Alt+Tab back.
        if (LOWORD(wparam) != WA_INACTIVE)
            focus();
        break;
    default:
        break;
    }
}

} // namespace wf::shell::webview2

#include "shell/win32_webview2/engine.hpp"

#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <map>
#include <optional>
#include <system_error>

#include "shell/backend/engine_permissions.hpp"
#include "shell/backend/page_background.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/navigation.hpp"
#include "shell/win32_webview2/com.hpp"
#include "shell/win32_webview2/context_menu.hpp"
#include "shell/win32_webview2/key_routing.hpp"
#include "shell/win32_webview2/webview2_sdk.hpp"

namespace wf::shell::webview2 {
namespace {

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler,
                                  IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using FrameCreated =
    Handler<ICoreWebView2FrameCreatedEventHandler, IID_ICoreWebView2FrameCreatedEventHandler,
            ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs*>;
using FrameMessageReceived =
    Handler<ICoreWebView2FrameWebMessageReceivedEventHandler,
            IID_ICoreWebView2FrameWebMessageReceivedEventHandler, ICoreWebView2Frame*,
            ICoreWebView2WebMessageReceivedEventArgs*>;
using FrameContentLoading = Handler<ICoreWebView2FrameContentLoadingEventHandler,
                                    IID_ICoreWebView2FrameContentLoadingEventHandler,
                                    ICoreWebView2Frame*, ICoreWebView2ContentLoadingEventArgs*>;
using FrameDestroyed =
    Handler<ICoreWebView2FrameDestroyedEventHandler, IID_ICoreWebView2FrameDestroyedEventHandler,
            ICoreWebView2Frame*, IUnknown*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using ContentLoading =
    Handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
            ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using SourceChanged =
    Handler<ICoreWebView2SourceChangedEventHandler, IID_ICoreWebView2SourceChangedEventHandler,
            ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*>;
using ScriptExecuted = Handler<ICoreWebView2ExecuteScriptCompletedHandler,
                               IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using ProcessFailed =
    Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
            ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using PermissionRequested = Handler<ICoreWebView2PermissionRequestedEventHandler,
                                    IID_ICoreWebView2PermissionRequestedEventHandler,
                                    ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using FullScreenChanged = Handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                                  IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                                  ICoreWebView2*, IUnknown*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler,
                                    IID_ICoreWebView2NavigationCompletedEventHandler,
                                    ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using WindowCloseRequested =
    Handler<ICoreWebView2WindowCloseRequestedEventHandler,
            IID_ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>;
using BrowserProcessExited =
    Handler<ICoreWebView2BrowserProcessExitedEventHandler,
            IID_ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
            ICoreWebView2BrowserProcessExitedEventArgs*>;
using FrameNavigationStarting =
    Handler<ICoreWebView2FrameNavigationStartingEventHandler,
            IID_ICoreWebView2FrameNavigationStartingEventHandler, ICoreWebView2Frame*,
            ICoreWebView2NavigationStartingEventArgs*>;
using ScriptDialogOpening = Handler<ICoreWebView2ScriptDialogOpeningEventHandler,
                                    IID_ICoreWebView2ScriptDialogOpeningEventHandler,
                                    ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs*>;
using ContextMenuRequested = Handler<ICoreWebView2ContextMenuRequestedEventHandler,
                                     IID_ICoreWebView2ContextMenuRequestedEventHandler,
                                     ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs*>;
using AcceleratorKeyPressed =
    Handler<ICoreWebView2AcceleratorKeyPressedEventHandler,
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
            ICoreWebView2AcceleratorKeyPressedEventArgs*>;

constexpr UINT defer_message = WM_APP + 7;
// The deferrer's timers: the bound on waiting for the engine's processes
// to end, and the end of the patience with a busy page.
constexpr UINT_PTR exit_wait_timer = 1;
constexpr UINT_PTR busy_timer_id = 2;
// A first try and a few more for transient failures of controller creation.
constexpr int max_controller_attempts = 4;

EnginePermission permission_of(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
        return EnginePermission::microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
        return EnginePermission::camera;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
        return EnginePermission::geolocation;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
        return EnginePermission::notifications;
    case COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS:
        return EnginePermission::sensors;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
        return EnginePermission::clipboard_read;
    case COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS:
        return EnginePermission::automatic_downloads;
    case COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE:
        return EnginePermission::file_system;
    case COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY:
        return EnginePermission::autoplay;
    case COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS:
        return EnginePermission::local_fonts;
    case COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES:
        return EnginePermission::midi_sysex;
    case COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT:
        return EnginePermission::window_management;
    default:
        return EnginePermission::other; // a kind newer than this build
    }
}

// Answered at once, in the handler: left unanswered, the engine puts its
// own prompt in front of the user and keeps the choice in the profile, so
// an answer given once would outlive the table that gave it. A frame's
// request reaches this handler too, since no frame handler marks it handled.
void answer_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (FAILED(args->get_PermissionKind(&kind)))
        kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    const bool allow = engine_permission_answer(permission_of(kind)) == EngineAnswer::allow;
    auto kept = ComPtr<ICoreWebView2PermissionRequestedEventArgs>(args)
                    .as<ICoreWebView2PermissionRequestedEventArgs3>(
                        IID_ICoreWebView2PermissionRequestedEventArgs3);
    if (kept)
        kept->put_SavesInProfile(FALSE);
    args->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                          : COREWEBVIEW2_PERMISSION_STATE_DENY);
}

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

struct Engine::Impl : std::enable_shared_from_this<Impl> {
    struct Frame {
        ComPtr<ICoreWebView2Frame2> frame;
        std::uint64_t generation = 0;
        EventRegistrationToken message{}, loading{}, destroyed{}, navigation{};
        // The top document that holds the frame: its generation and its
        // address when it committed. The engine reports top-level iframes
        // only, so this is the frame's one ancestor.
        std::uint64_t parent_generation = 0;
        std::string parent_source;
        // Its document said its origin is opaque (reset with each document).
        bool opaque = false;
    };

    Options options;
    Callbacks callbacks;
    KeyRouting keys;
    std::string version;
    CreateEnvironmentFn create_environment = nullptr;

    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    Features features;
    bool is_ready = false;
    bool ready_reported = false;
    bool closed = false;
    int scripts_pending = 0;
    StartError failure{StartFailure::none, {}};
    int controller_attempts = 0;

    // Bumped whenever a new document starts loading, so that a reply meant
    // for the old one is dropped instead of reaching its successor.
    std::uint64_t top_generation = 0;
    // The top document said its origin is opaque (reset at each commit).
    bool top_opaque = false;
    std::map<std::uint64_t, Frame> frames;
    std::uint64_t next_frame = 0;
    // The top document's address when it committed (and where it moved
    // within itself since), and the address of a navigation asked for and
    // not committed yet: what a recovery shows.
    std::string committed_source;
    std::string requested;
    // The shell has sent the window from its start page to a page served
    // elsewhere: from then on there is no way back to the start page.
    bool handed_over = false;
    // The web view paints the served pages' background now, not the
    // start page's (Options::served_background).
    bool served_background_shown = false;

    // A dead web view being made again, when, and whether the budget ran out.
    bool recovering = false;
    bool gave_up = false;
    // A page's element fills the window (requestFullscreen), as last told.
    bool fullscreen = false;

    // A close asking the page: the about:blank navigation that unloads it
    // (its id once NavigationStarting named it), what to tell when it
    // completed, and a navigation asked for meanwhile.
    std::function<void(Unload)> unload_done;
    std::optional<UINT64> unload_navigation;
    // The session ends: the page's beforeunload question is taken as Leave.
    bool unload_quietly = false;
    std::optional<std::string> held_navigation;
    // After the controller was closed: the environment whose processes are
    // awaited, and what to tell once they ended or the bound passed.
    ComPtr<ICoreWebView2Environment5> exiting;
    EventRegistrationToken exited_token{};
    std::function<void(bool)> exit_done;

    // The top document's renderer was reported unresponsive and has not
    // answered since; whether the writer is being asked about it; and the
    // probe whose completion would show it answering.
    bool busy = false;
    bool busy_asked = false;
    std::uint64_t busy_probe = 0;
    bool probe_out = false;

    // Work that must not run inside one of the engine's handlers, which may
    // neither pump messages nor show modal UI: run from our own message.
    HWND deferrer = nullptr;
    std::deque<std::function<void()>> deferred;

    ~Impl() {
        if (deferrer != nullptr)
            ::DestroyWindow(deferrer);
    }

    static LRESULT CALLBACK defer_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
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

    bool make_deferrer() {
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
    void defer(std::function<void()> fn) {
        deferred.push_back(std::move(fn));
        if (deferred.size() == 1)
            ::PostMessageW(deferrer, defer_message, 0, 0);
    }

    void run_deferred() {
        auto keep = shared_from_this(); // what runs may end the engine
        std::deque<std::function<void()>> batch;
        batch.swap(deferred);
        for (auto& fn : batch)
            fn();
    }

    void report_ready(Status result) {
        if (ready_reported)
            return;
        ready_reported = true;
        if (!result)
            close();
        if (callbacks.ready)
            callbacks.ready(std::move(result));
    }

    void fail(const std::string& what, HRESULT hr, StartFailure kind = StartFailure::engine) {
        fail_with(kind, what + ": " + hresult_text(hr));
    }

    void fail_with(StartFailure kind, std::string message) {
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

    void notice(const std::string& text) {
        if (callbacks.notice)
            callbacks.notice(text);
    }

    void forget_frames() {
        for (auto& [id, f] : frames) {
            f.frame->remove_WebMessageReceived(f.message);
            f.frame->remove_ContentLoading(f.loading);
            f.frame->remove_Destroyed(f.destroyed);
            f.frame->remove_NavigationStarting(f.navigation);
        }
        frames.clear();
    }

    void drop_webview() {
        forget_frames();
        if (controller)
            controller->Close();
        webview.reset();
        controller.reset();
        environment.reset();
    }

    void close() {
        closed = true;
        is_ready = false;
        end_busy();
        drop_webview();
    }

    // The renderer of the top document has not answered for a while (the
    // engine says so every few seconds until it does). A long script is
    // not a crash: nothing is reloaded; the writer is asked once it has
    // lasted busy_patience. The engine says nothing when the page answers
    // again, so a script is sent to it: the renderer runs it only once it
    // is free again, and its completion is the sign.
    void on_unresponsive() {
        if (!webview || recovering)
            return;
        if (!busy) {
            busy = true;
            arm_busy_timer();
        }
        if (probe_out)
            return;
        probe_out = true;
        const std::uint64_t probe = ++busy_probe;
        std::weak_ptr<Impl> weak = weak_from_this();
        auto done = ScriptExecuted::make([weak, probe](HRESULT, LPCWSTR) {
            // Whatever the outcome: a renderer that completes anything
            // answers again (a failure means the document went, which
            // ends the busy spell as well).
            if (auto self = weak.lock())
                self->defer([weak, probe] {
                    if (auto self = weak.lock())
                        self->on_probe_answered(probe);
                });
            return S_OK;
        });
        if (FAILED(webview->ExecuteScript(L"0", done.get())))
            probe_out = false; // asked again at the next report
    }

    void arm_busy_timer() {
        const auto ms = std::max<std::chrono::milliseconds::rep>(options.busy_patience.count(), 1);
        ::SetTimer(deferrer, busy_timer_id, static_cast<UINT>(ms), nullptr);
    }

    void on_probe_answered(std::uint64_t probe) {
        if (probe != busy_probe)
            return; // a probe of an earlier spell
        probe_out = false;
        end_busy();
    }

    void on_busy_patience_spent() {
        if (closed || !busy || busy_asked)
            return;
        busy_asked = true;
        if (callbacks.busy_page)
            callbacks.busy_page(true);
    }

    // The page answers again, or its document or process is gone: no more
    // busy page, and the question, if out, goes.
    void end_busy() {
        if (deferrer != nullptr)
            ::KillTimer(deferrer, busy_timer_id);
        const bool asked = busy_asked;
        busy = false;
        busy_asked = false;
        probe_out = false;
        ++busy_probe; // a probe still out belongs to a spell that is over
        if (asked && !closed && callbacks.busy_page)
            callbacks.busy_page(false);
    }

    void answer_busy_page(bool reload) {
        if (closed || !busy_asked)
            return;
        busy_asked = false;
        if (!reload) {
            // Asked again after as long, if it still does not answer.
            if (busy)
                arm_busy_timer();
            return;
        }
        end_busy();
        if (!webview)
            return;
        // As the writer asked; a navigation not yet committed (the
        // hand-over) is asked for again instead, as after a crash.
        const HRESULT hr =
            requested.empty() ? webview->Reload() : webview->Navigate(widen(requested).c_str());
        if (FAILED(hr))
            notice("cannot reload the busy page: " + hresult_text(hr));
    }

    void on_environment(HRESULT hr, ICoreWebView2Environment* env) {
        if (closed)
            return;
        if (FAILED(hr) || env == nullptr)
            return fail("cannot create the web view environment", FAILED(hr) ? hr : E_POINTER);
        environment = ComPtr<ICoreWebView2Environment>(env);
        controller_attempts = 0;
        create_controller();
    }

    void create_controller() {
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

    void on_controller(HRESULT hr, ICoreWebView2Controller* c) {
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

    void on_script_added(HRESULT hr) {
        if (closed || (ready_reported && !recovering))
            return;
        if (FAILED(hr))
            return fail("cannot add a page script", hr);
        if (--scripts_pending == 0)
            navigate_initial();
    }

    void navigate_initial() {
        // A recovered web view shows what the dead one showed, or was
        // about to show.
        std::string url = options.initial_url;
        if (recovering)
            url = !requested.empty() ? requested : committed_source;
        const HRESULT hr = webview->Navigate(widen(url).c_str());
        if (FAILED(hr))
            return fail("cannot load the start page", hr);
        recovering = false;
        is_ready = true;
        report_ready(ok());
    }

    // A process of the engine ended (ProcessFailed). Browser process: the
    // web view is closed for good, so environment and controller are made
    // again. Render process of the top document ended: the page is loaded
    // again in a new one. The top document's renderer hangs: busy, not
    // dead (on_unresponsive). Any other (a frame's renderer, GPU, utility
    // and the like): the engine copes itself, nothing to do.
    void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        if (closed)
            return;
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
            return on_unresponsive();
        const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
        const bool render = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
        if (!browser && !render)
            return;
        // A dead process answers nothing: there is no busy page to ask
        // about. Not from inside this handler: the backend's question is
        // window work.
        defer_end_busy();
        if (unload_done) {
            // The page that was asked to go is gone with its process.
            finish_unload(Unload::done);
            return;
        }
        const bool within_budget = options.recovery.take(RecoveryBudget::Clock::now());
        if (browser) {
            // Nothing of it answers any more; the document is gone, and with
            // it what it made. From now on a navigation asked for (the
            // hand-over's) waits for the new web view, if one comes.
            is_ready = false;
            recovering = within_budget;
            ++top_generation;
            if (callbacks.page_committed)
                callbacks.page_committed();
            // Let go of the dead objects before the window changes (leaving
            // fullscreen resizes it): every call on them fails. Not inside
            // this handler, which the dead web view raised.
            std::weak_ptr<Impl> weak = weak_from_this();
            defer([weak] {
                if (auto self = weak.lock())
                    self->drop_webview();
            });
        }
        // The document that held a fullscreen element has gone with its
        // process, and past the budget no new one comes to say so.
        leave_fullscreen_later();
        if (!within_budget) {
            if (!gave_up)
                notice(std::string("the web view's ") + (browser ? "browser" : "page") +
                       " process failed again, " + std::to_string(options.recovery.most()) +
                       " recoveries within " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                          options.recovery.within())
                                          .count()) +
                       " s: the window is left as it is");
            gave_up = true;
            return;
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        defer([weak, browser] {
            auto self = weak.lock();
            if (!self || self->closed)
                return;
            if (browser)
                return self->recreate();
            // Reload shows the document again; a navigation not yet
            // committed (the hand-over, say) is asked for again instead.
            const HRESULT hr = self->requested.empty()
                                   ? self->webview->Reload()
                                   : self->webview->Navigate(widen(self->requested).c_str());
            if (FAILED(hr))
                self->recreate();
        });
    }

    void recreate() {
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

    HRESULT apply_settings() {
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

    HRESULT add_request_filters() {
        const std::wstring filter = widen(app_local_origin) + L"/*";
        auto w22 = webview.as<ICoreWebView2_22>(IID_ICoreWebView2_22);
        if (!w22)
            return E_NOINTERFACE; // refused in on_controller already
        // Every source kind: documents, cross-origin frames, shared and
        // service workers. The older call covers the main frame and
        // same-origin frames only.
        const HRESULT hr = w22->AddWebResourceRequestedFilterWithRequestSourceKinds(
            filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
        features.request_source_kinds = SUCCEEDED(hr);
        return hr;
    }

    HRESULT subscribe() {
        std::weak_ptr<Impl> weak = weak_from_this();
        EventRegistrationToken token{};
        HRESULT hr = webview->add_WebResourceRequested(
            ResourceRequested::make([weak](ICoreWebView2*,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) {
                if (auto self = weak.lock())
                    self->on_resource_requested(args);
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
        hr = webview->add_WebMessageReceived(
            MessageReceived::make([weak](ICoreWebView2*,
                                         ICoreWebView2WebMessageReceivedEventArgs* args) {
                if (auto self = weak.lock())
                    self->on_top_message(args);
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
        hr = webview->add_NewWindowRequested(
            NewWindowRequested::make([weak](ICoreWebView2*,
                                            ICoreWebView2NewWindowRequestedEventArgs* args) {
                // Handled before anything else can fail: an unhandled
                // request opens the engine's own popup window.
                args->put_Handled(TRUE);
                if (auto self = weak.lock())
                    self->on_new_window(args);
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
        hr = webview->add_ContentLoading(
            ContentLoading::make([weak](ICoreWebView2*,
                                        ICoreWebView2ContentLoadingEventArgs* args) {
                if (auto self = weak.lock())
                    self->on_committed(args);
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
        // A move within the document (history.pushState, a fragment) raises
        // no ContentLoading; without it, a recovery would take the writer
        // back to where the document was first loaded.
        hr = webview->add_SourceChanged(
            SourceChanged::make([weak](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* args) {
                BOOL new_document = TRUE;
                auto self = weak.lock();
                if (self && SUCCEEDED(args->get_IsNewDocument(&new_document)) && !new_document)
                    self->on_same_document_move();
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
        hr = webview->add_ProcessFailed(
            ProcessFailed::make([weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                if (SUCCEEDED(args->get_ProcessFailedKind(&kind)))
                    if (auto self = weak.lock())
                        self->on_process_failed(kind);
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
        // A page's element went fullscreen or left it. The engine fills the
        // web view only; the window is the backend's to change, which
        // moves and restyles it, so not inside the handler.
        hr = webview->add_ContainsFullScreenElementChanged(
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
        hr = webview->add_PermissionRequested(
            PermissionRequested::make([](ICoreWebView2*,
                                         ICoreWebView2PermissionRequestedEventArgs* args) {
                answer_permission(args);
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
        // The engine's context menu, less what a writer has no use for
        // (writing_menu.hpp). Older runtimes show theirs whole.
        if (auto w11 = webview.as<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
            hr = w11->add_ContextMenuRequested(
                ContextMenuRequested::make([devtools = options.settings.devtools](
                                               ICoreWebView2*,
                                               ICoreWebView2ContextMenuRequestedEventArgs* args) {
                    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
                    if (SUCCEEDED(args->get_MenuItems(items.put())))
                        keep_writing_items(items.get(), devtools);
                    return S_OK;
                }).get(),
                &token);
            if (FAILED(hr))
                return hr;
        }
        // While the page has the focus, keystrokes go to the browser
        // process: the host's own accelerators are seen here or not at all.
        hr = controller->add_AcceleratorKeyPressed(
            AcceleratorKeyPressed::make([weak](ICoreWebView2Controller*,
                                               ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                auto self = weak.lock();
                COREWEBVIEW2_KEY_EVENT_KIND kind{};
                COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
                KeyMessage m;
                if (!self || FAILED(args->get_KeyEventKind(&kind)) ||
                    FAILED(args->get_VirtualKey(&m.key)) ||
                    FAILED(args->get_PhysicalKeyStatus(&status)))
                    return S_OK;
                m.release = kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP ||
                            kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
                m.system = kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN ||
                           kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
                m.repeat = !m.release && status.WasKeyDown;
                m.ctrl = ::GetKeyState(VK_CONTROL) < 0;
                m.shift = ::GetKeyState(VK_SHIFT) < 0;
                m.alt = ::GetKeyState(VK_MENU) < 0;
                if (self->keys.handle(m, self->callbacks.accelerator))
                    args->put_Handled(TRUE);
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
        // Every navigation of the top document, whoever asked (the shell,
        // the page, the engine's Back on Alt+Left or the mouse's back
        // button), before it starts.
        hr = webview->add_NavigationStarting(
            NavigationStarting::make([weak, drops = options.file_drops](
                                         ICoreWebView2*,
                                         ICoreWebView2NavigationStartingEventArgs* args) {
                CoString uri;
                if (FAILED(args->get_Uri(uri.put())))
                    return S_OK;
                // A dropped file that the page's script did not take (a
                // page that stopped it from loading, a runtime that skipped
                // it) navigates the top document to its file: address;
                // nothing else of ours goes there.
                if (drops && _wcsnicmp(uri.str().c_str(), L"file:", 5) == 0) {
                    args->put_Cancel(TRUE);
                    return S_OK;
                }
                auto self = weak.lock();
                if (!self)
                    return S_OK;
                if (!self->allows_navigation(narrow(uri.str()), args)) {
                    args->put_Cancel(TRUE);
                    return S_OK;
                }
                // The navigation that unloads the page for a close: its end
                // (subscribe_closing) tells whether the page agreed to go.
                UINT64 id = 0;
                if (self->unload_done && !self->unload_navigation && uri.str() == L"about:blank" &&
                    SUCCEEDED(args->get_NavigationId(&id)))
                    self->unload_navigation = id;
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
        if (hr = subscribe_closing(); FAILED(hr))
            return hr;
        hr = webview->add_ScriptDialogOpening(
            ScriptDialogOpening::make([weak](ICoreWebView2*,
                                             ICoreWebView2ScriptDialogOpeningEventArgs* args) {
                if (auto self = weak.lock())
                    self->on_script_dialog(args);
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
        if (auto w4 = webview.as<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
            hr = w4->add_FrameCreated(
                FrameCreated::make([weak](ICoreWebView2*,
                                          ICoreWebView2FrameCreatedEventArgs* args) {
                    if (auto self = weak.lock())
                        self->on_frame_created(args);
                    return S_OK;
                }).get(),
                &token);
            features.frames = SUCCEEDED(hr);
        }
        // Without frame events iframes cannot post to the host at all.
        return S_OK;
    }

    // Only app-local requests reach this handler (the one filter), and
    // none of them may go unanswered: the engine would send it to
    // 127.0.0.1:80. Whatever fails here, the page gets an error answer.
    void on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (!environment)
            return; // closed: nothing left to answer with
        ComPtr<ICoreWebView2WebResourceRequest> request;
        CoString uri;
        std::string address;
        if (SUCCEEDED(args->get_Request(request.put())) && request &&
            SUCCEEDED(request->get_Uri(uri.put())))
            address = narrow(uri.str());
        Response answer{500, "Internal Server Error", {}, {}};
        CoString method;
        const bool reads_only = request && SUCCEEDED(request->get_Method(method.put())) &&
                                (method.str() == L"GET" || method.str() == L"HEAD");
        if (!starts_with_app_origin(address))
            answer = Response{404, "Not Found", {}, {}};
        else if (!reads_only)
            // The app-local pages are compiled in: nothing there takes a
            // body (a form's, a fetch's), so none is read, whoever sent it.
            answer = Response{405, "Method Not Allowed", {{"Allow", "GET, HEAD"}}, {}};
        else if (!closed && callbacks.app_request)
            answer = callbacks.app_request(address);
        if (answer.body.size() > 0xFFFFFFFFu)
            answer = Response{500, "Internal Server Error", {}, {}};
        if (SUCCEEDED(respond(args, answer)))
            return;
        // The answer itself could not be made: an empty one, then.
        (void)respond(args, Response{500, "Internal Server Error", {}, {}});
    }

    HRESULT respond(ICoreWebView2WebResourceRequestedEventArgs* args, const Response& answer) {
        std::wstring headers;
        for (const auto& [name, value] : answer.headers) {
            if (name.empty() || !header_safe(name) || !header_safe(value))
                continue;
            headers += widen(name) + L": " + widen(value) + L"\r\n";
        }
        if (!headers.empty())
            headers.resize(headers.size() - 2);
        ComPtr<IStream> stream = ComPtr<IStream>::adopt(
            ::SHCreateMemStream(answer.body.empty() ? nullptr : answer.body.data(),
                                static_cast<UINT>(answer.body.size())));
        if (!stream)
            return E_OUTOFMEMORY;
        ComPtr<ICoreWebView2WebResourceResponse> response;
        const std::string reason = header_safe(answer.reason) ? answer.reason : std::string();
        HRESULT hr = environment->CreateWebResourceResponse(
            stream.get(), answer.status, widen(reason).c_str(), headers.c_str(), response.put());
        if (FAILED(hr))
            return hr;
        return args->put_Response(response.get());
    }

    static bool read_message(ICoreWebView2WebMessageReceivedEventArgs* args, Message& out) {
        CoString source;
        if (FAILED(args->get_Source(source.put())))
            return false;
        out.source = narrow(source.str());
        // A message without a sender cannot be classified: it is dropped.
        if (out.source.empty())
            return false;
        CoString text;
        if (SUCCEEDED(args->TryGetWebMessageAsString(text.put()))) {
            out.body = narrow(text.str());
            out.body_is_string = true;
            return true;
        }
        CoString json;
        if (FAILED(args->get_WebMessageAsJson(json.put())))
            return false;
        out.body = narrow(json.str());
        out.body_is_string = false;
        return true;
    }

    // What the transport posts first in a document of an opaque origin: the
    // rest of that document's messages are from no origin at all.
    static bool is_opaque_notice(const Message& message) {
        return message.body_is_string && message.body == web_message_opaque_origin;
    }

    // The paths of the engine's file objects that came with a message; the
    // page can name no path of its own here.
    static std::vector<std::string> read_files(ICoreWebView2WebMessageReceivedEventArgs* args) {
        std::vector<std::string> paths;
        auto args2 = ComPtr<ICoreWebView2WebMessageReceivedEventArgs>(args)
                         .as<ICoreWebView2WebMessageReceivedEventArgs2>(
                             IID_ICoreWebView2WebMessageReceivedEventArgs2);
        ComPtr<ICoreWebView2ObjectCollectionView> objects;
        UINT32 count = 0;
        if (!args2 || FAILED(args2->get_AdditionalObjects(objects.put())) || !objects ||
            FAILED(objects->get_Count(&count)))
            return paths;
        for (UINT32 i = 0; i < count; ++i) {
            ComPtr<IUnknown> object;
            // An entry is null where the page passed null or undefined.
            if (FAILED(objects->GetValueAtIndex(i, object.put())) || !object)
                continue;
            auto file = object.as<ICoreWebView2File>(IID_ICoreWebView2File);
            CoString path;
            if (!file || FAILED(file->get_Path(path.put())))
                continue;
            // A name that is not valid UTF-16 (a lone surrogate) would come
            // out as another file's name: it is left out, as on GTK.
            const std::wstring wide = path.str();
            const int n =
                ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                      static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
            if (wide.empty() || n <= 0)
                continue;
            paths.push_back(narrow(wide));
        }
        return paths;
    }

    void on_top_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (closed || !callbacks.message)
            return;
        Message message;
        if (!read_message(args, message))
            return;
        if (is_opaque_notice(message)) {
            top_opaque = true;
            return;
        }
        message.opaque_origin = top_opaque;
        message.files = [objects = ComPtr<ICoreWebView2WebMessageReceivedEventArgs>(args)] {
            return read_files(objects.get());
        };
        std::weak_ptr<Impl> weak = weak_from_this();
        // A message of a document that was replaced before it was handled
        // (another origin has committed since) gets no reply: the top's
        // channel now leads to the new document.
        const bool current =
            origin_of_address(message.source) == origin_of_address(committed_source);
        const std::uint64_t generation = top_generation;
        message.document = generation << 1;
        Reply reply = [weak, generation, current,
                       origin = origin_of_address(message.source)](const std::string& json) {
            auto self = weak.lock();
            if (!current || !self || self->closed || !self->webview ||
                self->top_generation != generation)
                return false;
            // What has committed by now, though our handlers may not have
            // heard of it yet: the engine's word on the top document at
            // this moment. A reply goes to the sender's origin or nowhere.
            CoString now;
            if (FAILED(self->webview->get_Source(now.put())) ||
                origin_of_address(narrow(now.str())) != origin)
                return false;
            return SUCCEEDED(self->webview->PostWebMessageAsJson(widen(json).c_str()));
        };
        deliver(std::move(message), std::move(reply));
    }

    // The sender is read now, while the handler runs; the command runs
    // after it has returned, since a command may pump messages or show
    // modal UI (a popup menu, ShellExecute), which no handler may do.
    void deliver(Message message, Reply reply) {
        std::weak_ptr<Impl> weak = weak_from_this();
        defer([weak, message = std::move(message), reply = std::move(reply)]() mutable {
            auto self = weak.lock();
            if (self && !self->closed && self->callbacks.message)
                self->callbacks.message(std::move(message), std::move(reply));
        });
    }

    void set_fullscreen(bool on) {
        if (closed || on == fullscreen)
            return;
        fullscreen = on;
        if (callbacks.fullscreen)
            callbacks.fullscreen(on);
    }

    // Whatever was fullscreen belonged to a document that is gone now. Not
    // checked now: its going fullscreen may still be waiting to be done.
    void leave_fullscreen_later() {
        std::weak_ptr<Impl> weak = weak_from_this();
        defer([weak] {
            if (auto self = weak.lock())
                self->set_fullscreen(false);
        });
    }

    void defer_end_busy() {
        std::weak_ptr<Impl> weak = weak_from_this();
        defer([weak] {
            if (auto self = weak.lock())
                self->end_busy();
        });
    }

    // Whether a navigation about to start may go ahead (allow_navigation()).
    bool allows_navigation(const std::string& target,
                           ICoreWebView2NavigationStartingEventArgs* args) const {
        if (closed)
            return true;
        // Every runtime this launcher starts on (ICoreWebView2_22) names the
        // kind. Should one not, the move is taken for a new document: the
        // start page itself is still refused, whatever way leads there.
        bool history = false;
        auto args3 = ComPtr<ICoreWebView2NavigationStartingEventArgs>(args)
                         .as<ICoreWebView2NavigationStartingEventArgs3>(
                             IID_ICoreWebView2NavigationStartingEventArgs3);
        COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
        if (args3 && SUCCEEDED(args3->get_NavigationKind(&kind)))
            history = kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
        // The engine writes the address the shell gave it in its own form:
        // an origin alone gains a "/". A recovery asks for the page the
        // window showed (or the one asked for): from a page served
        // elsewhere that is that page itself, never the way back.
        const bool by_shell =
            !requested.empty() && (target == requested || target == requested + "/");
        NavigationRequest request;
        request.target = target;
        request.shown = committed_source;
        request.start_page = options.initial_url;
        request.history = history;
        request.by_shell = by_shell;
        request.handed_over = handed_over;
        if (!allow_navigation(options.app_origin, request)) {
            if (callbacks.notice)
                callbacks.notice("refused the way back to the start page (" + target + ") from " +
                                 committed_source);
            return false;
        }
        // Only a local page, or the shell, leads the window to an app-local
        // page: a page served elsewhere would choose which one, with which
        // query, and could post a form of any size to it.
        return by_shell || !is_local_page(options.app_origin, target) ||
               is_local_page(options.app_origin, committed_source);
    }

    // The same for a frame's own navigation: an app-local document is
    // framed only by a local top document, the one the frame was made in.
    bool allows_frame_navigation(const Frame& frame, const std::string& target) const {
        return closed || !is_local_page(options.app_origin, target) ||
               (frame.parent_generation == top_generation &&
                is_local_page(options.app_origin, frame.parent_source));
    }

    void put_background() {
        if (auto c2 = controller.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
            const Options::Colour& c =
                served_background_shown ? options.served_background : options.background;
            (void)c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c.a, c.r, c.g, c.b});
        }
    }

    // The engine paints this colour between navigations too, until the next
    // page renders: changed at NavigationStarting, it would show a white
    // frame of the start page's going before the server has even answered,
    // and for navigations cancelled later. At ContentLoading the old page
    // has gone and the new one has rendered nothing yet.
    void paint_under_page(ICoreWebView2ContentLoadingEventArgs* args) {
        BOOL error_page = FALSE;
        UINT64 id = 0;
        if (args != nullptr) {
            (void)args->get_IsErrorPage(&error_page);
            // The close's about:blank is no page of the window's: the
            // window goes with the colour it has.
            if (unload_navigation && SUCCEEDED(args->get_NavigationId(&id)) &&
                id == *unload_navigation)
                return;
        }
        const bool served =
            served_elsewhere(options.app_origin, committed_source, error_page != FALSE);
        if (served == served_background_shown)
            return;
        served_background_shown = served;
        put_background();
    }

    void on_committed(ICoreWebView2ContentLoadingEventArgs* args) {
        leave_fullscreen_later();
        // A new document: whatever hung is not what the window shows now.
        if (busy)
            defer_end_busy();
        ++top_generation;
        top_opaque = false;
        CoString source;
        if (webview && SUCCEEDED(webview->get_Source(source.put())))
            committed_source = narrow(source.str());
        // The shell's own navigation has left the app-local pages: the
        // hand-over, which nothing undoes.
        if (!requested.empty() && !is_local_page(options.app_origin, committed_source))
            handed_over = true;
        requested.clear();
        paint_under_page(args);
        if (callbacks.page_committed)
            callbacks.page_committed();
    }

    // Still the same document, and so the same origin: only the address the
    // window shows, and would show again after a recovery, moves on.
    void on_same_document_move() {
        CoString source;
        if (!closed && webview && SUCCEEDED(webview->get_Source(source.put())))
            committed_source = narrow(source.str());
    }

    void on_frame_created(ICoreWebView2FrameCreatedEventArgs* args) {
        if (closed)
            return;
        ComPtr<ICoreWebView2Frame> frame;
        if (FAILED(args->get_Frame(frame.put())) || !frame)
            return;
        // Without the frame's own message channel the frame stays
        // unsubscribed, and so cannot reach the host at all.
        auto frame2 = frame.as<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
        if (!frame2)
            return;
        const std::uint64_t id = ++next_frame;
        std::weak_ptr<Impl> weak = weak_from_this();
        Frame entry;
        entry.frame = frame2;
        entry.parent_generation = top_generation;
        entry.parent_source = committed_source;
        if (FAILED(frame2->add_WebMessageReceived(
                FrameMessageReceived::make([weak, id](ICoreWebView2Frame*,
                                                      ICoreWebView2WebMessageReceivedEventArgs* a) {
                    if (auto self = weak.lock())
                        self->on_frame_message(id, a);
                    return S_OK;
                }).get(),
                &entry.message)))
            return;
        if (FAILED(frame2->add_ContentLoading(
                FrameContentLoading::make([weak, id](ICoreWebView2Frame*,
                                                     ICoreWebView2ContentLoadingEventArgs*) {
                    if (auto self = weak.lock()) {
                        auto it = self->frames.find(id);
                        if (it != self->frames.end()) {
                            ++it->second.generation;
                            it->second.opaque = false;
                        }
                    }
                    return S_OK;
                }).get(),
                &entry.loading)) ||
            FAILED(frame2->add_Destroyed(
                FrameDestroyed::make([weak, id](ICoreWebView2Frame*, IUnknown*) {
                    if (auto self = weak.lock())
                        self->forget_frame(id);
                    return S_OK;
                }).get(),
                &entry.destroyed)) ||
            FAILED(frame2->add_NavigationStarting(
                FrameNavigationStarting::make([weak,
                                               id](ICoreWebView2Frame*,
                                                   ICoreWebView2NavigationStartingEventArgs* args) {
                    auto self = weak.lock();
                    CoString uri;
                    if (!self || FAILED(args->get_Uri(uri.put())))
                        return S_OK;
                    auto it = self->frames.find(id);
                    if (it != self->frames.end() &&
                        !self->allows_frame_navigation(it->second, narrow(uri.str())))
                        args->put_Cancel(TRUE);
                    return S_OK;
                }).get(),
                &entry.navigation))) {
            // A frame whose navigations or end cannot be followed would
            // get replies meant for an earlier document: leave it unheard.
            frame2->remove_WebMessageReceived(entry.message);
            frame2->remove_ContentLoading(entry.loading);
            frame2->remove_Destroyed(entry.destroyed);
            return;
        }
        frames.emplace(id, std::move(entry));
    }

    void forget_frame(std::uint64_t id) {
        auto it = frames.find(id);
        if (it == frames.end())
            return;
        Frame& f = it->second;
        f.frame->remove_WebMessageReceived(f.message);
        f.frame->remove_ContentLoading(f.loading);
        f.frame->remove_Destroyed(f.destroyed);
        f.frame->remove_NavigationStarting(f.navigation);
        frames.erase(it);
    }

    void on_frame_message(std::uint64_t id, ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (closed || !callbacks.message)
            return;
        auto it = frames.find(id);
        if (it == frames.end())
            return;
        Message message;
        if (!read_message(args, message))
            return;
        if (is_opaque_notice(message)) {
            it->second.opaque = true;
            return;
        }
        message.opaque_origin = it->second.opaque;
        message.from_frame = true;
        // The frame's ancestor is the document it was created in, not
        // whatever the top shows when the message is handled: a message
        // from under a replaced page names no ancestor, and so is local to
        // nobody.
        if (it->second.parent_generation == top_generation)
            message.top_source = it->second.parent_source;
        std::weak_ptr<Impl> weak = weak_from_this();
        const std::uint64_t generation = it->second.generation;
        message.document = (((id << 24) ^ generation) << 1) | 1;
        Reply reply = [weak, id, generation](const std::string& json) {
            auto self = weak.lock();
            if (!self || self->closed)
                return false;
            auto f = self->frames.find(id);
            if (f == self->frames.end() || f->second.generation != generation)
                return false;
            return SUCCEEDED(f->second.frame->PostWebMessageAsJson(widen(json).c_str()));
        };
        deliver(std::move(message), std::move(reply));
    }

    void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
        if (closed || !callbacks.new_window)
            return;
        CoString uri;
        BOOL user = FALSE;
        if (FAILED(args->get_Uri(uri.put())))
            return;
        args->get_IsUserInitiated(&user);
        callbacks.new_window(narrow(uri.str()), user != FALSE);
    }

    // The events of a close: the page's window.close(), and the completion
    // of the navigation that unloads the page (NavigationStarting, with the
    // other navigations, names it).
    HRESULT subscribe_closing() {
        std::weak_ptr<Impl> weak = weak_from_this();
        EventRegistrationToken token{};
        HRESULT hr = webview->add_WindowCloseRequested(
            WindowCloseRequested::make([weak](ICoreWebView2*, IUnknown*) {
                auto self = weak.lock();
                if (self && !self->closed && self->callbacks.close_requested)
                    self->callbacks.close_requested();
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
        return webview->add_NavigationCompleted(
            NavigationCompleted::make([weak](ICoreWebView2*,
                                             ICoreWebView2NavigationCompletedEventArgs* args) {
                auto self = weak.lock();
                if (!self || !self->unload_done)
                    return S_OK;
                UINT64 id = 0;
                // Another navigation's end (one that was under way when the
                // close came) says nothing about ours, also when it comes
                // before ours has started: Navigate only asks, and a page
                // still loading completes meanwhile, with its document
                // still there to be asked.
                if (!self->unload_navigation || FAILED(args->get_NavigationId(&id)) ||
                    id != *self->unload_navigation)
                    return S_OK;
                BOOL success = FALSE;
                COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                (void)args->get_IsSuccess(&success);
                (void)args->get_WebErrorStatus(&status);
                // A page that keeps itself (the user chose to stay) ends the
                // navigation as cancelled. Any other failure still left the
                // page: about:blank cannot fail to load once the old
                // document agreed to go.
                const Unload result =
                    !success && status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
                        ? Unload::stayed
                        : Unload::done;
                self->defer([weak, result] {
                    if (auto self = weak.lock())
                        self->finish_unload(result);
                });
                return S_OK;
            }).get(),
            &token);
    }

    // Only while the default dialogs are off (ScriptDialogOpening is raised
    // for no other). Whatever is not accepted here or later is a cancel.
    // Runtimes before 115.0.1830 let the navigation go on whatever the host
    // answered a beforeunload (WebView2Feedback 628, 1237, 3355); the oldest
    // this build accepts (minimum_runtime()) is past that.
    void on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
        COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
        CoString uri;
        if (closed || FAILED(args->get_Kind(&kind)) || FAILED(args->get_Uri(uri.put())))
            return;
        const bool beforeunload = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD;
        // The engine names the document that asked; the top document is the
        // engine's own word too. A frame that is not local in a local page
        // would hold the whole page (and its bridge) waiting on a dialog.
        CoString top_uri;
        const std::string top =
            SUCCEEDED(webview->get_Source(top_uri.put())) ? narrow(top_uri.str()) : "";
        const std::string sender = narrow(uri.str());
        const bool refused = is_local_page(options.app_origin, top) &&
                             !is_local_sender(options.app_origin, origin_of_address(sender),
                                              std::vector<std::string>{origin_of_address(top)});
        if (beforeunload && (unload_quietly || refused)) {
            (void)args->Accept();
            return;
        }
        if (refused || !callbacks.script_dialog)
            return;
        ScriptDialog dialog;
        dialog.kind = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM  ? ScriptDialogKind::confirm
                      : kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT ? ScriptDialogKind::prompt
                      : beforeunload ? ScriptDialogKind::beforeunload
                                     : ScriptDialogKind::alert;
        CoString message, default_text;
        if (SUCCEEDED(args->get_Message(message.put())))
            dialog.message = narrow(message.str());
        if (SUCCEEDED(args->get_DefaultText(default_text.put())))
            dialog.default_text = narrow(default_text.str());
        ComPtr<ICoreWebView2Deferral> deferral;
        if (FAILED(args->GetDeferral(deferral.put())) || !deferral)
            return;
        // The dialog is modal: not inside the handler.
        ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> held(args);
        std::weak_ptr<Impl> weak = weak_from_this();
        defer([weak, held, deferral, dialog] {
            auto answered = std::make_shared<bool>(false);
            DialogAnswer answer = [held, deferral, answered](bool accepted,
                                                             const std::string& text) {
                if (std::exchange(*answered, true))
                    return;
                if (accepted) {
                    (void)held->put_ResultText(widen(text).c_str());
                    (void)held->Accept();
                }
                (void)deferral->Complete();
            };
            auto self = weak.lock();
            if (!self || self->closed)
                return answer(false, "");
            // The session ended while the question waited its turn.
            if (dialog.kind == ScriptDialogKind::beforeunload && self->unload_quietly)
                return answer(true, "");
            self->callbacks.script_dialog(dialog, std::move(answer));
        });
    }

    void unload_page(std::function<void(Unload)> done, bool ask) {
        if (!ask)
            unload_quietly = true;
        if (unload_done)
            return; // already asking; its question, if any, is up
        if (closed || !webview) {
            defer([done = std::move(done)] { done(Unload::done); });
            return;
        }
        unload_done = std::move(done);
        unload_navigation.reset();
        const HRESULT hr = webview->Navigate(L"about:blank");
        if (FAILED(hr)) {
            // A web view that takes no navigation has no page to ask.
            std::weak_ptr<Impl> weak = weak_from_this();
            defer([weak] {
                if (auto self = weak.lock())
                    self->finish_unload(Unload::done);
            });
        }
    }

    void finish_unload(Unload result) {
        if (!unload_done)
            return;
        auto done = std::move(unload_done);
        unload_done = nullptr;
        unload_navigation.reset();
        auto held = std::move(held_navigation);
        held_navigation.reset();
        // The page stays: a navigation that waited (the hand-over) goes on.
        if (result == Unload::stayed && held && webview && !closed &&
            SUCCEEDED(webview->Navigate(widen(*held).c_str())))
            requested = *held;
        done(result);
    }

    void close_and_wait(std::chrono::milliseconds bound, std::function<void(bool)> done) {
        if (exit_done)
            return;
        exit_done = std::move(done);
        if (!environment) {
            // No browser process of ours is left (it died and no new one
            // was made, or its making failed): nothing the page handed the
            // engine can still be on its way, and the bound would only
            // delay the window's close.
            close();
            std::weak_ptr<Impl> weak = weak_from_this();
            defer([weak] {
                if (auto self = weak.lock())
                    self->finish_exit_wait(true);
            });
            return;
        }
        if (environment)
            exiting = environment.as<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
        if (exiting) {
            std::weak_ptr<Impl> weak = weak_from_this();
            const HRESULT hr = exiting->add_BrowserProcessExited(
                BrowserProcessExited::make([weak](ICoreWebView2Environment*,
                                                  ICoreWebView2BrowserProcessExitedEventArgs*) {
                    if (auto self = weak.lock())
                        self->defer([weak] {
                            if (auto self = weak.lock())
                                self->finish_exit_wait(true);
                        });
                    return S_OK;
                }).get(),
                &exited_token);
            if (FAILED(hr))
                exiting.reset();
        }
        // Without the event (a runtime before it) nothing says when the
        // engine's processes are done: the bound alone decides.
        close();
        ::SetTimer(deferrer, exit_wait_timer, static_cast<UINT>(bound.count()), nullptr);
    }

    void finish_exit_wait(bool exited) {
        if (!exit_done)
            return;
        ::KillTimer(deferrer, exit_wait_timer);
        if (exiting) {
            exiting->remove_BrowserProcessExited(exited_token);
            exiting.reset();
        }
        auto done = std::move(exit_done);
        exit_done = nullptr;
        done(exited);
    }

    void fit() {
        if (!controller)
            return;
        RECT bounds{};
        if (::GetClientRect(options.parent, &bounds))
            controller->put_Bounds(bounds);
    }
};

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

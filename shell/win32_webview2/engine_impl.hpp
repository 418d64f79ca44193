// The engine's state and handlers, shared by engine.cpp and the engine_*.cpp
// files, one for each WebView2 interface it uses. Internal to the engine
// library: nothing outside shell/win32_webview2/engine*.cpp includes it.
#pragma once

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
namespace engine_detail {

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

std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);
std::string hresult_text(HRESULT hr);
// The HRESULT and, where the system has one, its description.
std::string error_text(HRESULT hr);
bool header_safe(std::string_view s);
bool starts_with_app_origin(std::string_view uri);
wchar_t* co_copy(const std::wstring& s);

} // namespace engine_detail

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
    engine_detail::CreateEnvironmentFn create_environment = nullptr;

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

    // engine.cpp
    static LRESULT CALLBACK defer_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    bool make_deferrer();
    void defer(std::function<void()> fn);
    void run_deferred();
    void report_ready(Status result);
    void fail(const std::string& what, HRESULT hr, StartFailure kind = StartFailure::engine);
    void fail_with(StartFailure kind, std::string message);
    void notice(const std::string& text);
    void drop_webview();
    void close();
    void recreate();
    void on_environment(HRESULT hr, ICoreWebView2Environment* env);
    void create_controller();
    void on_controller(HRESULT hr, ICoreWebView2Controller* c);
    void on_script_added(HRESULT hr);
    HRESULT apply_settings();
    HRESULT subscribe();
    HRESULT subscribe_fullscreen();
    void set_fullscreen(bool on);
    void leave_fullscreen_later();
    void put_background();
    void fit();

    // engine_navigation.cpp
    void navigate_initial();
    HRESULT subscribe_page_loads();
    HRESULT subscribe_navigation_starting();
    bool allows_navigation(const std::string& target,
                           ICoreWebView2NavigationStartingEventArgs* args) const;
    bool allows_frame_navigation(const Frame& frame, const std::string& target) const;
    void paint_under_page(ICoreWebView2ContentLoadingEventArgs* args);
    void on_committed(ICoreWebView2ContentLoadingEventArgs* args);
    void on_same_document_move();
    void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);

    // engine_messages.cpp
    HRESULT subscribe_messages();
    HRESULT subscribe_frames();
    static bool read_message(ICoreWebView2WebMessageReceivedEventArgs* args, Message& out);
    static bool is_opaque_notice(const Message& message);
    static std::vector<std::string> read_files(ICoreWebView2WebMessageReceivedEventArgs* args);
    void on_top_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void deliver(Message message, Reply reply);
    void on_frame_created(ICoreWebView2FrameCreatedEventArgs* args);
    void forget_frame(std::uint64_t id);
    void forget_frames();
    void on_frame_message(std::uint64_t id, ICoreWebView2WebMessageReceivedEventArgs* args);

    // engine_resources.cpp
    HRESULT add_request_filters();
    HRESULT subscribe_resources();
    void on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT respond(ICoreWebView2WebResourceRequestedEventArgs* args, const Response& answer);

    // engine_process_failures.cpp
    HRESULT subscribe_process_failures();
    void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void on_unresponsive();
    void arm_busy_timer();
    void on_probe_answered(std::uint64_t probe);
    void on_busy_patience_spent();
    void end_busy();
    void defer_end_busy();
    void answer_busy_page(bool reload);

    // engine_keys.cpp
    HRESULT subscribe_keys();

    // engine_permissions.cpp
    HRESULT subscribe_permissions();

    // engine_dialogs.cpp
    HRESULT subscribe_dialogs();
    void on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args);
    HRESULT subscribe_context_menu();

    // engine_closing.cpp
    HRESULT subscribe_closing();
    void unload_page(std::function<void(Unload)> done, bool ask);
    void finish_unload(Unload result);
    void close_and_wait(std::chrono::milliseconds bound, std::function<void(bool)> done);
    void finish_exit_wait(bool exited);
};

} // namespace wf::shell::webview2

// The fake engine's shared parts: its COM objects, its state and the
// declarations of every function that one interface's file calls in
// another's. The fake's contract, its scenario lines and how to change what
// it models are in fake_loader.cpp. Internal to the fake: included by its
// own files only.
#pragma once

#define CINTERFACE
#include <windows.h>

#include <objbase.h>

#include "WebView2.h"
#include "keys.hpp"
#include "requests.hpp"

#include "apartment.hpp"

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fake_webview2::detail {

struct Object;
struct InterfaceSlots;
struct Registered;
struct State;
struct Response;
struct Request;
struct RequestArgs;
struct File;
struct Objects;
struct MessageArgs;
struct NewWindowArgs;
struct NavigationArgs;
struct CompletedArgs;
struct Plain;
struct ContentLoadingArgs;
struct Frame;
struct FrameCreatedArgs;
struct WebView;
struct SourceChangedArgs;
struct DomLoadedArgs;
struct Controller;
struct ExitArgs;
struct ProcessFailedArgs;
struct Deferral;
struct DialogArgs;
struct PermissionArgs;
struct MenuItems;
struct MenuItem;
struct MenuArgs;
struct DownloadOperation;
struct DownloadArgs;
struct KeyArgs;
struct OwnedWindow;

std::string narrow(const wchar_t* s);
std::wstring widen(const std::string& s);
wchar_t* co_string(const std::string& s);
std::string env(const wchar_t* name);
std::string escape(const std::string& s);
std::string hex(const std::vector<unsigned char>& bytes);
void log(const std::string& line);
void fault(const std::string& what);
bool on_ui_thread();
LRESULT CALLBACK poster_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
void ensure_poster();
void post_raw(std::function<void()>* fn);
void later(std::function<void()> fn);
const InterfaceSlots* interface_of(REFIID iid);
std::string root_of(const InterfaceSlots& i);
std::string slot_name(const Object* o, int n);
HRESULT STDMETHODCALLTYPE query(void* self, REFIID riid, void** out);
ULONG STDMETHODCALLTYPE add_ref(void* self);
ULONG STDMETHODCALLTYPE release(void* self);
State& state();
bool old_runtime();
HRESULT add_handler(Registered& r, void* handler, EventRegistrationToken* token);
HRESULT remove_handler(Registered& r, EventRegistrationToken token);
const ICoreWebView2WebResourceResponseVtbl* response_vtbl();
const ICoreWebView2WebResourceRequestVtbl* request_vtbl();
const ICoreWebView2WebResourceRequestedEventArgsVtbl* request_args_vtbl();
std::wstring scenario_path(const std::string& text);
const ICoreWebView2FileVtbl* file_vtbl();
const ICoreWebView2ObjectCollectionViewVtbl* objects_vtbl();
const ICoreWebView2WebMessageReceivedEventArgsVtbl* message_args_vtbl();
const ICoreWebView2WebMessageReceivedEventArgs2Vtbl* message_args2_vtbl();
std::vector<std::string>& attached();
MessageArgs* make_message(const std::string& source, const std::string& body, bool is_string);
const ICoreWebView2NewWindowRequestedEventArgsVtbl* new_window_vtbl();
const ICoreWebView2NavigationStartingEventArgs3Vtbl* navigation_vtbl();
NavigationArgs* make_navigation_args(const std::string& uri, COREWEBVIEW2_NAVIGATION_KIND kind);
const ICoreWebView2NavigationCompletedEventArgsVtbl* completed_vtbl();
const ICoreWebView2ContentLoadingEventArgsVtbl* content_loading_vtbl();
ContentLoadingArgs* make_content_loading(UINT64 id = 0, bool error_page = false);
std::map<std::string, Frame*>& frames();
const ICoreWebView2Frame2Vtbl* frame_vtbl();
const ICoreWebView2FrameCreatedEventArgsVtbl* frame_created_vtbl();
const ICoreWebView2Settings3Vtbl* settings_vtbl();
void end_busy(const std::string& why);
void report_busy();
void start_busy(ULONGLONG ms);
Registered& event(const char* name);
bool filtered(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
              fake_webview2::RequestSource source);
const ICoreWebView2SourceChangedEventArgsVtbl* source_changed_vtbl();
const ICoreWebView2DOMContentLoadedEventArgsVtbl* dom_loaded_vtbl();
void raise_source_changed(bool new_document);
void raise_history_changed();
void raise_dom_content_loaded(UINT64 id);
void raise_commit_events(UINT64 id = 0, bool error_page = false, bool source_changed = true,
                         bool history_changed = true);
void push_history(const std::string& uri, std::uint64_t doc);
void commit(const std::string& uri, UINT64 id = 0, bool error_page = false,
            bool history_changed = true);
void navigation_completed(UINT64 id, const std::string& uri, bool success,
                          COREWEBVIEW2_WEB_ERROR_STATUS status);
void send_beacon(const std::string& uri);
void unload_document();
void before_unload(std::function<void(bool leave)> then);
void start_navigation(const std::string& uri,
                      COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT,
                      std::size_t history_to = 0, std::optional<std::size_t> form_bytes = {});
void finish_navigation(const std::string& uri, COREWEBVIEW2_NAVIGATION_KIND kind,
                       std::size_t history_to, UINT64 id);
void move_within_document(const std::string& how, const std::string& uri);
void move_in_history(int step);
const ICoreWebView2_22Vtbl* webview_vtbl();
const ICoreWebView2Controller4Vtbl* controller_vtbl();
const ICoreWebView2BrowserProcessExitedEventArgsVtbl* exit_args_vtbl();
Registered& exit_listeners();
void browser_exit_if_done();
void fresh_web_view();
void forget_exit_listeners();
const ICoreWebView2EnvironmentVtbl* environment_vtbl();
const ICoreWebView2Environment5Vtbl* environment5_vtbl();
std::vector<std::string> words(const std::string& line, std::size_t count);
UINT menu_item(HMENU menu, const std::wstring& text);
void to_network(const std::string& uri, const char* why);
std::vector<unsigned char> read_off_thread(IStream* content);
const ICoreWebView2ProcessFailedEventArgsVtbl* process_failed_vtbl();
void process_failed(const std::string& name);
const ICoreWebView2DeferralVtbl* deferral_vtbl();
ICoreWebView2Deferral* make_deferral(std::function<void()> done);
const char* dialog_kind_name(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind);
void release_held_by_dialog();
void in_page(std::function<void()> fn);
void decide_dialog(DialogArgs* a);
const ICoreWebView2ScriptDialogOpeningEventArgsVtbl* dialog_args_vtbl();
void open_script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::string& uri,
                        const std::string& message, const std::string& default_text,
                        std::function<void(bool accepted, const std::string& result)> then);
void page_dialog(const std::string& line);
int& permissions_pending();
const std::map<std::string, COREWEBVIEW2_PERMISSION_KIND>& permission_kinds();
void decide_permission(PermissionArgs* a);
const ICoreWebView2PermissionRequestedEventArgs3Vtbl* permission_args_vtbl();
void request_permission(const std::string& line);
void ask_permission(const std::string& kind_name, COREWEBVIEW2_PERMISSION_KIND kind,
                    const std::string& uri, bool user,
                    std::function<void(COREWEBVIEW2_PERMISSION_STATE)> then);
const ICoreWebView2ContextMenuItemVtbl* menu_item_vtbl();
const ICoreWebView2ContextMenuItemCollectionVtbl* menu_items_vtbl();
const ICoreWebView2ContextMenuRequestedEventArgsVtbl* menu_args_vtbl();
MenuItems* make_menu(const std::vector<std::string>& names);
std::string menu_text(const MenuItems* menu);
std::vector<std::string> engine_menu(const std::string& place);
void request_context_menu(const std::string& line);
std::wstring downloads_folder();
std::wstring free_download_path(const std::string& uri, const std::string& suggested);
const ICoreWebView2DownloadOperationVtbl* download_operation_vtbl();
void finish_download(DownloadArgs* a);
const ICoreWebView2DownloadStartingEventArgsVtbl* download_args_vtbl();
void start_download(const std::string& line, bool user = true);
void begin_download(const std::string& uri, const std::string& suggested);
const ICoreWebView2AcceleratorKeyPressedEventArgsVtbl* key_args_vtbl();
std::map<UINT, bool>& held_keys();
bool raise_key(const fake_webview2::KeyLine& k, bool release, bool was_down);
void engine_key_action(const fake_webview2::KeyLine& k);
void press_key(const std::string& line);
void raise_message(Registered& r, bool frame, ICoreWebView2Frame* sender, const std::string& source,
                   const std::string& body, bool is_string);
std::vector<std::pair<HWND, std::string>> owned_buttons();
void request_resource(const std::string& uri, fake_webview2::RequestSource source,
                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, const std::string& method,
                      std::size_t body);
void frame_navigate(const std::string& line);
std::vector<OwnedWindow> owned_windows();
void await_dialog(int tries);
void end_session(const std::string& how);
void console_event(const std::string& name);
void request_line(const std::string& line);
void replay(const std::string& line);
void replay_next();
void host_posted(const std::string& text);
void load_scenario();
std::string spelling_turned_off(const std::string& arguments);

// The thread that created the environment: the only one whose calls the
// real engine serves (COM STA); 0 until then.
inline DWORD ui_thread = 0;

#define WF_FAKE_ON_UI_THREAD(WHAT)                                                                 \
    do {                                                                                           \
        if (!on_ui_thread()) {                                                                     \
            fault(std::string("called off the UI thread: ") + (WHAT));                             \
            return RPC_E_WRONG_THREAD;                                                             \
        }                                                                                          \
    } while (0)

// ------------------------------------------------------- posted callbacks

// Completions and events come later, from the message loop of the thread
// that asked, as the real engine's do.
constexpr UINT run_message = WM_APP + 0x77;
// Posted as a handler starts: dispatched before it returns only when the
// handler ran a message loop of its own.
constexpr UINT sentinel_message = WM_APP + 0x78;
inline HWND poster = nullptr;

// Handlers of ours running now (a handler may raise another event), what
// came up meanwhile, and the name of the outermost one.
inline int handler_depth = 0;
inline std::vector<std::function<void()>*> held_back;
inline std::string running_handler;
inline WPARAM handler_serial = 0;

// Runs one of the host's handlers (an event's or a completion's) as the
// engine does: a handler that pumps messages is a fault, and nothing of
// the engine's reaches it meanwhile.
template <class F>
void guarded(const std::string& name, F&& invoke) {
    ensure_poster();
    const bool outermost = handler_depth == 0;
    if (outermost) {
        running_handler = name;
        ::PostMessageW(poster, sentinel_message, ++handler_serial, 0);
    }
    ++handler_depth;
    invoke();
    --handler_depth;
    if (outermost) {
        running_handler.clear();
        std::vector<std::function<void()>*> again;
        again.swap(held_back);
        for (auto* fn : again)
            post_raw(fn);
    }
}

// ----------------------------------------------------------------- objects

// Every fake object starts like a COM object: the method table first. The
// name is for the log of calls to methods the fake does not implement.
struct Object {
    const void* vtbl;
    const char* name;
    std::atomic<ULONG> refs{1};
    // The IIDs this object answers to, beside IUnknown.
    std::vector<const IID*> iids;
    void (*destroy)(Object*) = nullptr;
    // Its browser process has exited: every call fails from then on.
    bool dead = false;
    // Closed with its controller (the controller, its web view and their
    // frames): every call fails from then on, and the host knew it would.
    bool closed = false;
};

// Every ICoreWebView2* interface of the SDK header, with the names of its
// method table's slots (generated by interface_table.cmake).
struct InterfaceSlots {
    const IID* iid;
    const char* name;
    const char* const* slots;
    std::size_t count;
};

// A method the fake does not model: the real engine would do something
// here that no test has checked, so the call is a fault, not a quiet
// E_NOTIMPL that the host might take for the engine's answer.
template <int N>
HRESULT STDMETHODCALLTYPE unimplemented(void* self) {
    fault("unmodelled method " + slot_name(static_cast<Object*>(self), N));
    return E_NOTIMPL;
}

template <std::size_t... N>
auto unimplemented_table(std::index_sequence<N...>) {
    return std::vector<void*>{reinterpret_cast<void*>(&unimplemented<int(N)>)...};
}

// A method table of type V: every slot logs and fails until set.
template <class V>
V base_table() {
    static_assert(sizeof(V) % sizeof(void*) == 0);
    static const std::vector<void*> stubs = unimplemented_table(std::make_index_sequence<400>());
    static_assert(sizeof(V) / sizeof(void*) <= 400);
    V v;
    std::memcpy(static_cast<void*>(&v), stubs.data(), sizeof(V));
    v.QueryInterface = reinterpret_cast<decltype(v.QueryInterface)>(&query);
    v.AddRef = reinterpret_cast<decltype(v.AddRef)>(&add_ref);
    v.Release = reinterpret_cast<decltype(v.Release)>(&release);
    return v;
}

// D derives from Object with no virtual functions, so the Object (and with
// it the method table pointer) sits at the start.
template <class D, class I>
I* iface(D* d) {
    return reinterpret_cast<I*>(static_cast<Object*>(d));
}
template <class D, class I>
D* self(I* p) {
    return static_cast<D*>(reinterpret_cast<Object*>(p));
}
template <class D>
D* create(const void* vtbl, const char* name, std::vector<const IID*> iids) {
    D* d = new D();
    d->vtbl = vtbl;
    d->name = name;
    d->iids = std::move(iids);
    d->destroy = [](Object* o) { delete static_cast<D*>(o); };
    return d;
}

template <class I>
void release_if(I* p) {
    if (p != nullptr)
        p->lpVtbl->Release(p);
}

// ---------------------------------------------------------------- state

struct Registered {
    std::map<std::int64_t, IUnknown*> handlers; // by token
    std::string name;                           // the event's, for faults
};

struct State {
    std::string mode;
    std::deque<std::string> scenario;
    bool navigated = false;
    // The top document's address as get_Source reports it: it changes when
    // a navigation commits, never at Navigate. A new web view holds the
    // initial about:blank, which no event announces; the first navigation
    // replaces it without unloading anything or leaving a history entry.
    std::string top_source = "about:blank";
    bool has_document = false;
    // Which document the top one is (each commit makes a new one), and the
    // document of each history entry: a pushState or a fragment adds an
    // entry of the same document.
    std::uint64_t document = 0;
    std::vector<std::uint64_t> history_documents;
    // A navigation waiting for its server ("slow"), and the addresses where
    // navigations wait so; the navigation that started after it supersedes
    // it.
    struct Pending {
        std::string uri;
        COREWEBVIEW2_NAVIGATION_KIND kind;
        std::size_t history_to;
        UINT64 id;
    };
    std::optional<Pending> pending;
    std::string slow;
    // Addresses where a navigation fails, with how ("unreachable",
    // "unresolvable").
    std::vector<std::pair<std::string, COREWEBVIEW2_WEB_ERROR_STATUS>> failing;
    bool external_drop = true;
    bool fullscreen = false; // an element of the top document fills the web view
    int scripts_pending = 0;
    // Filters with the resource context and request source kinds they
    // cover: the old call covers the main frame and same-origin frames only.
    std::vector<fake_webview2::RequestFilter> filters;
    std::map<std::string, Registered> events; // the live web view's events by name
    std::int64_t next_token = 1;
    Object* environment = nullptr; // the live ones; not owned
    ICoreWebView2_22* webview = nullptr;
    Object* controller = nullptr;
    HWND parent = nullptr; // the window the controller was created in
    // The engine's defaults: developer tools on, no bounds until given.
    bool devtools = true;
    RECT bounds{};
    // Controller creations still to fail, and with what.
    int controller_failures = 0;
    HRESULT controller_failure = S_OK;
    int controllers_created = 0;
    // The next environment creation fails with this (S_OK: it does not),
    // in the call itself or in its completion.
    HRESULT environment_failure = S_OK;
    bool environment_fails_in_call = false;
    // Engine events held back by a scenario until "deliver-late".
    std::deque<std::function<void()>> late;
    ULONGLONG first_navigate = 0; // GetTickCount64 of the first Navigate
    // After a browser process exit or the page's renderer failing, nothing
    // comes from a page until a new document commits: the scenario waits
    // for that (stalled: a line is due).
    bool paused = false, stalled = false;
    std::string awaited; // await-commit: the address whose commit resumes
    // What the host has posted to the page (top or frames), and the text
    // that "await-post" waits for.
    std::vector<std::string> posted;
    std::string awaited_post;
    // The top document's beforeunload guard, whether the user used it, and
    // its unload handler's beacons; how the user answers the dialog.
    bool guard = false, gesture = false;
    std::vector<std::string> unload_beacons;
    bool answer_stay = false;
    UINT64 next_navigation = 1;
    // The engine draws alert, confirm, prompt and beforeunload itself until
    // the host turns that off (AreDefaultScriptDialogsEnabled); from then on
    // it raises ScriptDialogOpening. While a dialog is open the page's
    // script waits for it, and so does whatever the page posts meanwhile.
    bool default_dialogs = true;
    int dialogs_open = 0;
    std::vector<std::function<void()>> held_by_dialog;
    int dialog_tries = 0;
    // Beacons the network has not delivered yet; the browser process ends
    // after the last, once the controller is closed.
    std::deque<std::string> in_flight;
    bool controller_closed = false, exit_reported = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(State&&) = default;
    // The host process ends: what the network had not sent yet is lost.
    ~State() {
        for (const auto& uri : in_flight)
            log("BEACON LOST " + uri);
    }
    // While the top document's renderer is busy (GetTickCount64 of its
    // end; 0: it answers): the completions it will give once free.
    ULONGLONG busy_until = 0;
    std::vector<std::function<void()>> after_busy;
    // The top document's session history and where in it the page is.
    std::vector<std::string> history;
    std::size_t history_at = 0;
    // The browser's own keys (Alt+Left goes back, F5 and Ctrl+R reload):
    // on unless turned off; zooming by keys and wheel likewise.
    bool browser_keys = true;
    bool zoom_control = true;
    // Spell checking, on unless the browser arguments turn it off; and why
    // it is off.
    std::string spelling_off;
    // Downloads the top document started without a user gesture, and
    // whether it was refused more of them.
    int automatic_downloads = 0;
    bool automatic_downloads_denied = false;
    bool context_menus = true; // AreDefaultContextMenusEnabled
};

// A call on an object closed with its controller fails as documented; the
// host closed it, so calling it is a fault.
#define WF_FAKE_NOT_CLOSED(THIS, WHAT)                                                             \
    do {                                                                                           \
        if (reinterpret_cast<Object*>(THIS)->closed) {                                             \
            fault(std::string("called after Close: ") + (WHAT));                                   \
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);                                        \
        }                                                                                          \
    } while (0)

// A call on an object whose browser process is gone fails, as on the real
// engine, and is logged (a lost navigation is worth seeing).
#define WF_FAKE_CALL(THIS, WHAT)                                                                   \
    do {                                                                                           \
        WF_FAKE_ON_UI_THREAD(WHAT);                                                                \
        WF_FAKE_NOT_CLOSED(THIS, WHAT);                                                            \
        if (reinterpret_cast<Object*>(THIS)->dead) {                                               \
            log(std::string("dead ") + (WHAT));                                                    \
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);                                        \
        }                                                                                          \
    } while (0)

// Calls Invoke on a copy of the list: handlers may remove themselves.
template <class H, class... A>
void raise(Registered& r, A... args) {
    std::vector<IUnknown*> copy;
    for (auto& [token, h] : r.handlers) {
        h->lpVtbl->AddRef(h);
        copy.push_back(h);
    }
    for (IUnknown* h : copy) {
        H* handler = reinterpret_cast<H*>(h);
        guarded(r.name, [&] { handler->lpVtbl->Invoke(handler, args...); });
        release_if(h);
    }
}

// --------------------------------------------------------- small objects

struct Response : Object {
    int status = 0;
    std::string reason, headers;
    IStream* content = nullptr; // the body, read when the engine sends it
    ~Response() { release_if(content); }
};

struct Request : Object {
    std::string uri;
    std::string method = "GET";
    std::size_t body = 0; // the bytes of a form's or a fetch's body
};

struct RequestArgs : Object {
    Request* request = nullptr;
    Response* response = nullptr;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
};

// A DOM File as the engine hands it to the host: its path only.
struct File : Object {
    std::wstring path; // Windows names need not be valid UTF-16
};

// The additional objects of a message, in the order the page passed them;
// null where it passed null or undefined.
struct Objects : Object {
    std::vector<File*> items;
    ~Objects() {
        for (File* f : items)
            release_if(f != nullptr ? iface<File, ICoreWebView2File>(f) : nullptr);
    }
};

struct MessageArgs : Object {
    std::string source, text, json;
    bool is_string = true;
    // What get_AdditionalObjects hands out (a new reference each time).
    Objects* objects = nullptr;
    ~MessageArgs() {
        release_if(objects != nullptr ? iface<Objects, ICoreWebView2ObjectCollectionView>(objects)
                                      : nullptr);
    }
};

struct NewWindowArgs : Object {
    std::string uri;
    BOOL user = FALSE;
    BOOL handled = FALSE;
};

struct NavigationArgs : Object {
    std::string uri;
    BOOL cancel = FALSE;
    UINT64 id = 0;
    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
};

struct CompletedArgs : Object {
    UINT64 id = 0;
    BOOL success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
};

struct Plain : Object {};

// ContentLoading comes for the engine's own error page too, which takes the
// failed address as its Source, with IsErrorPage TRUE.
struct ContentLoadingArgs : Object {
    UINT64 id = 0;
    BOOL error_page = FALSE;
};

// ------------------------------------------------------------------ frames

// The host posted TEXT to the top document or a frame: "await-post" plays on.

struct Frame : Object {
    std::string frame_name;
    Registered messages, loading, destroyed, navigation;
    bool gone = false;
};

struct FrameCreatedArgs : Object {
    Frame* frame = nullptr;
};

// ----------------------------------------------------------------- web view

struct WebView : Object {};

// How often the engine says a busy renderer is unresponsive.
constexpr UINT busy_report_ms = 2000;

struct SourceChangedArgs : Object {
    BOOL new_document = TRUE;
};

struct DomLoadedArgs : Object {
    UINT64 id = 0;
};

// --------------------------------------------------------------- controller

struct Controller : Object {
    WebView* webview = nullptr;
    COREWEBVIEW2_COLOR background{255, 255, 255, 255}; // the engine's white
    Registered keys;
};

// -------------------------------------------------------------- environment

struct ExitArgs : Object {};
inline Object* exit_environment = nullptr;

struct ProcessFailedArgs : Object {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
};

// ----------------------------------------------------- permissions, downloads

// What a handler holds to answer later: the engine waits for Complete.
struct Deferral : Object {
    std::function<void()> done;
};

// ------------------------------------------------------------ script dialogs

struct DialogArgs : Object {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    std::string uri, message, default_text, result;
    bool accepted = false, deferred = false, decided = false;
    std::function<void(bool, const std::string&)> then;
};

struct PermissionArgs : Object {
    std::string kind_name, uri;
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    bool user = false;
    COREWEBVIEW2_PERMISSION_STATE answer = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    bool handled = false;
    bool saves = true; // the engine's default: the answer is kept in the profile
    bool deferred = false, decided = false;
    std::function<void(COREWEBVIEW2_PERMISSION_STATE)> then; // what waits for the answer
};

// ------------------------------------------------------------ context menus

struct MenuItems;

struct MenuItem : Object {
    std::string name; // the engine's: the English label in lower camel case
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    MenuItems* children = nullptr; // a submenu's; owned
    ~MenuItem();
};

struct MenuItems : Object {
    std::vector<MenuItem*> items; // one reference each
    ~MenuItems() {
        for (MenuItem* item : items)
            release_if(iface<MenuItem, ICoreWebView2ContextMenuItem>(item));
    }
};

struct MenuArgs : Object {
    MenuItems* items = nullptr; // owned
    bool handled = false;
    ~MenuArgs() { release_if(iface<MenuItems, ICoreWebView2ContextMenuItemCollection>(items)); }
};

struct DownloadOperation : Object {
    std::string uri, suggested;
    std::wstring path;
};

struct DownloadArgs : Object {
    DownloadOperation* operation = nullptr;
    bool cancel = false, handled = false, deferred = false;
};

struct KeyArgs : Object {
    UINT key = 0;
    fake_webview2::KeyMessage message;
    BOOL handled = FALSE;
};

// The visible windows that the web view's parent owns (the host's own
// dialogs and bars), with their titles, static texts and edit field.
struct OwnedWindow {
    HWND hwnd = nullptr;
    std::string title, text;
    HWND edit = nullptr;
    std::string edit_text;
};

} // namespace fake_webview2::detail

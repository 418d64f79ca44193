// The WebView2 engine layer: one web view inside one Win32 window, driven
// through the WebView2 COM interfaces and nothing else of the shell.
//
// Callbacks in, calls out. The window backend owns an Engine per window and
// wires these callbacks to the shell core. Everything here runs on the main
// thread, which must be a single-threaded COM apartment (enter_sta()): the
// engine calls every callback there, and every call into the Engine must come
// from there too.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "shell/backend/busy_page.hpp"
#include "shell/backend/recovery_budget.hpp"
#include "shell/bridge/origin.hpp"

namespace wf::shell::webview2 {

// The app-local origin. A reserved ".localhost" name: browsers treat it as a
// secure context, and the engine never has to resolve it, because every
// request to it is answered by the host (Callbacks::app_request).
inline constexpr std::string_view app_local_origin = http_origin;

// Makes the calling thread a single-threaded apartment. Fails when the
// thread is already in the multithreaded one.
Status enter_sta();

// WebView2Loader.dll in the running executable's own folder: the loader is
// always loaded by this full path, never from the DLL search path.
std::filesystem::path loader_beside_executable();

// Why starting failed: the backend reports a missing or too old runtime
// differently from every other failure (no_runtime.hpp).
enum class StartFailure { none, no_loader, no_runtime, old_runtime, engine };

// The oldest runtime the launcher runs on, the one of the SDK it is built
// with: its pages' origin must be answered for every request source kind
// (ICoreWebView2_22), or requests from cross-origin frames and workers
// would go to 127.0.0.1:80.
std::string minimum_runtime();

struct StartError {
    StartFailure kind = StartFailure::engine;
    std::string message;
};

struct Settings {
    bool devtools = false;
    bool context_menus = true;
    bool accelerator_keys = true; // the browser's own keys (reload, find, print...)
    bool status_bar = true;
    bool zoom_control = false; // Ctrl+wheel and Ctrl+plus/minus
    bool scripts = true;
    // The engine's own alert, confirm, prompt and "leave this page?"
    // dialogs. Off: the host draws them (Callbacks::script_dialog), and a
    // session's end can let the page go without asking.
    bool default_script_dialogs = false;
};

// A page's alert(), confirm(), prompt(), or its beforeunload asking the user
// whether to leave, as the engine hands it to the host.
enum class ScriptDialogKind { alert, confirm, prompt, beforeunload };

struct ScriptDialog {
    ScriptDialogKind kind = ScriptDialogKind::alert;
    std::string message;      // the page's text (none for beforeunload)
    std::string default_text; // prompt's second argument
};

// The user's answer to a script dialog: OK (Leave for beforeunload) with
// prompt's text, or cancel. Called once, on the main thread; the page waits
// until then.
using DialogAnswer = std::function<void(bool accepted, const std::string& text)>;

struct Response {
    int status = 200;
    std::string reason = "OK";
    // Names or values holding CR, LF or NUL are dropped, never passed on.
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// A message that a page posted with chrome.webview.postMessage.
struct Message {
    // The address of the sending document as the engine reports it (the
    // message event's Source): the top document's or the iframe's own.
    // Nothing in the message itself can change it.
    std::string source;
    // The message when the page posted a string; otherwise its JSON text.
    std::string body;
    bool body_is_string = true;
    bool from_frame = false; // an iframe rather than the top document
    // The sending document's origin is opaque (a sandboxed frame), whatever
    // its address: its transport said so before any script of the page ran
    // (web_message_opaque_origin). Never local.
    bool opaque_origin = false;
    // For an iframe's message: the address of the top document that holds
    // the frame, as the engine named it when that document committed. Empty
    // (never local) when that document has been replaced since: the message
    // was sent from under a page that is gone, whatever the top shows now.
    std::string top_source;
    // Which document of the web view sent it (the top's or a frame's, and
    // which of those it held): the same for all of one document's messages.
    std::uint64_t document = 0;
    // The top document's message only: the paths of the File objects the
    // page posted beside it (chrome.webview.postMessageWithAdditionalObjects),
    // as the engine's own file objects name them; entries that are no file
    // are skipped. Read on demand, so a sender can be turned away first;
    // valid during the message callback. Empty (or absent) on a runtime
    // without additional objects.
    std::function<std::vector<std::string>()> files;
};

// Posts a JSON reply to the document or frame that sent a message. False
// when that document is gone (navigated away, frame removed, engine closed):
// a reply never reaches a later document. Main thread only.
using Reply = std::function<bool(const std::string& json)>;

struct Callbacks {
    // Once: the web view exists, its page scripts and request filters are in
    // place and the initial navigation has been issued; or why it failed.
    std::function<void(Status)> ready;
    // Every request to the app-local origin, whatever the page or frame.
    std::function<Response(const std::string& uri)> app_request;
    std::function<void(Message, Reply)> message;
    // A page asked for a new window (target "_blank", window.open). None is
    // ever opened; the backend applies the link rule.
    std::function<void(const std::string& uri, bool user_initiated)> new_window;
    // A new top-level document is being loaded: what belonged to the old
    // one is stale now.
    std::function<void()> page_committed;
    // A key went down while the web view had the focus (the keystroke went
    // to the browser process, not to our message queue): `msg` is
    // WM_KEYDOWN or WM_SYSKEYDOWN; asked again for each auto-repeat, never
    // for the release (key_routing.hpp). True when it is the host's own
    // accelerator; the page then never sees it, nor its release. Must not
    // run the command itself: it is called inside the engine's event
    // handler.
    std::function<bool(UINT msg, WPARAM virtual_key)> accelerator;
    // A page's element asked to fill the screen (requestFullscreen) or left
    // it, or the document that held it is gone: the engine fills only the
    // web view, the window is the backend's to change. Called outside the
    // engine's handlers.
    std::function<void(bool on)> fullscreen;
    // The page has left the engine unanswered for busy_patience: the writer
    // is to be asked whether to wait for it or reload it
    // (Engine::answer_busy_page), in the window, never in a modal loop of
    // this callback. Called with false when the question goes by itself:
    // the page answers again, or its document or process is gone. Called
    // outside the engine's handlers.
    std::function<void(bool ask)> busy_page;
    // Something the user should know that is no failure of the run (the web
    // view gave up recovering): one line, for standard error.
    std::function<void(const std::string&)> notice;
    // The page called window.close() (WindowCloseRequested): the engine
    // closes nothing itself. Called inside the engine's handler: post.
    std::function<void()> close_requested;
    // A document of the page wants a script dialog and may have one: the
    // top document, or a frame whose page is not local. A frame that is
    // not local inside a local page gets none: refused at once (alert
    // dismissed, confirm false, prompt null; its beforeunload leaves), so
    // that it cannot hold the local page waiting. Called outside the
    // engine's handlers: a modal dialog may run here. Unset: every dialog is
    // cancelled.
    std::function<void(const ScriptDialog&, DialogAnswer)> script_dialog;
};

// How the top document took being asked to go (Engine::unload_page).
enum class Unload {
    done,   // it ran beforeunload and unload, or there was no page to ask
    stayed, // it kept itself: the user chose to stay in the engine's dialog
};

struct Options {
    std::filesystem::path loader = loader_beside_executable();
    std::filesystem::path data_dir; // created with its parents if missing
    HWND parent = nullptr;          // the web view fills its client area
    Settings settings;
    std::vector<std::string> page_scripts; // every document and frame, at creation
    // Files dropped from outside are the shell's: the engine lets them
    // reach the page (where a script of the shell's takes them) and never
    // navigates the top document to a file: address. Off: nothing of ours,
    // the engine's own drop handling.
    bool file_drops = false;
    // The start page: once the shell has handed the window over to a page
    // served elsewhere, no navigation leads back to it (allow_navigation()).
    std::string initial_url;
    // The origin of the app-local pages, as Backend::app_origin() names it.
    std::string app_origin = std::string(app_local_origin);
    // Extra command-line arguments of the browser processes; empty: none,
    // and the engine's own defaults.
    std::string browser_arguments;
    // What the web view paints until a page's first frame, and under a page
    // that sets no background; the engine's own is white. The engine takes
    // only opaque colours and full transparency.
    struct Colour {
        std::uint8_t r = 0xff, g = 0xff, b = 0xff, a = 0xff;
    };
    Colour background;
    // What it paints under pages served elsewhere and the engine's error
    // pages, from their commit on (shell/backend/page_background.hpp).
    Colour served_background;
    // How often a dead web view is brought back; past it, it is left as it is.
    RecoveryBudget recovery;
    // How long a busy page may go unanswered before the writer is asked
    // (Callbacks::busy_page).
    std::chrono::milliseconds busy_patience{std::chrono::seconds(busy_page_patience_s)};
};

// What the runtime offered; the rest is done the older way or not at all.
struct Features {
    bool frames = false;                  // ICoreWebView2_4 + ICoreWebView2Frame2
    bool request_source_kinds = false;    // ICoreWebView2_22
    bool external_drop_setting = false;   // ICoreWebView2Controller4
    bool accelerator_key_setting = false; // ICoreWebView2Settings3
};

// Loads the loader (by this full path, as start() does) and asks it for the
// installed runtime's version: whether a web view can be made at all.
Result<std::string> installed_runtime(const std::filesystem::path& loader,
                                      StartError* why = nullptr);

class Engine {
  public:
    // Loads the loader, asks it for the installed runtime's version before
    // anything else, creates the data folder and starts creating the
    // environment and controller. Callbacks::ready follows later, from the
    // message loop. An error here means nothing was started.
    static Result<std::unique_ptr<Engine>> start(Options options, Callbacks callbacks,
                                                 StartError* why = nullptr);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The runtime version that the loader reported.
    const std::string& runtime_version() const;
    // Why Callbacks::ready reported a failure (kind none before that).
    StartError failure() const;
    Features features() const;
    bool ready() const;

    // While a dead web view is being made again, the address is kept and
    // loaded once it is back.
    Status navigate(const std::string& url);

    // The top document's address as the engine reports it now (its Source);
    // "" while there is none to ask.
    std::string source() const;
    // Hands `script` to the engine to run in the top document, whichever
    // document that is when the engine gets to it; no result, no waiting.
    // Fails before the web view is ready and once it is closed.
    Status execute_script(const std::string& script);

    // Keeps the web view fitted to the window and focused: call from the
    // window procedure of the parent for every message. Returns nothing and
    // never handles the message itself.
    void on_window_message(UINT msg, WPARAM wparam, LPARAM lparam);
    // The web view's area in the parent's client area, as the controller
    // has it (physical pixels).
    Result<RECT> bounds() const;
    // Opens the engine's developer tools window. The engine has no call to
    // close it (the user does), and opening it again brings it forward.
    // Fails when the settings have the developer tools off, where the engine
    // would silently do nothing.
    Status open_devtools();

    // The writer's answer to Callbacks::busy_page: reload the page, or wait
    // (and be asked again after as long, if it still does not answer).
    // Nothing when no question is out.
    void answer_busy_page(bool reload);

    void fit_to_window();
    void focus();
    void close();

    // Asks the top document to go, as leaving it for another page would:
    // its beforeunload (the "leave this page?" question where the page asks
    // for one: Callbacks::script_dialog), then its unload. `done` follows
    // later, from the message loop. Navigations asked for meanwhile wait,
    // and one that waited is made when the page stays. With `ask` false (a
    // session's end) the page goes without a question, and a call while the
    // page is being asked stops asking: the question is taken as Leave.
    // Main thread only.
    void unload_page(std::function<void(Unload)> done, bool ask = true);
    // While unload_page waits for the page.
    bool unloading() const;
    // Closes the controller, and calls `done` once the engine reports its
    // browser process and every process of it ended (BrowserProcessExited:
    // true), or after `bound` (false), whichever comes first.
    void close_and_wait(std::chrono::milliseconds bound, std::function<void(bool exited)> done);

    struct Impl;

  private:
    explicit Engine(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace wf::shell::webview2

// A stand-in for WebView2Loader.dll, for tests under Wine, where the real
// runtime does not run. Never shipped.
//
// It exports the loader's two functions and implements the interfaces the
// engine layer uses with the SDK header's own method tables (the C layout
// of WebView2.h), so a call through a wrong slot shows up as a wrong call.
// Every call is appended to the log file named by WF_FAKE_WEBVIEW2_LOG;
// after the first Navigate it replays the engine events listed in the file
// named by WF_FAKE_WEBVIEW2_SCENARIO, one per posted message, and then logs
// "scenario done".
//
// Changing what it models (the engine's behaviour as Microsoft's WebView2
// reference documents it, nothing more generous):
// - An interface: add its IID to the object's list in create<>() (in
//   "mode old" leave out what that runtime lacks) and give the object the
//   method table of its most derived interface (base_table<...Vtbl>()),
//   filling the methods modelled. A slot left out logs "FAULT unmodelled
//   method INTERFACE::NAME" and fails with E_NOTIMPL; a QueryInterface for
//   an interface of the object's family that it does not list logs "FAULT
//   unmodelled interface NAME" (names from interface_table.cmake).
// - An event: add_/remove_ through WF_FAKE_EVENT (the web view) or a
//   Registered of its object; raise it with raise<Handler>() from a posted
//   callback (later()), never inside the host's call that caused it, in the
//   order the reference gives with its neighbours (NavigationStarting,
//   SourceChanged, ContentLoading, HistoryChanged, DOMContentLoaded,
//   NavigationCompleted), and add the scenario line that makes it, below.
// - A setting: put_ logs "settings NAME VALUE" and keeps the value in State
//   where it changes what the engine does; get_ answers it.
// Each new method then checks what the engine checks: the thread
// (WF_FAKE_CALL or WF_FAKE_ON_UI_THREAD: RPC_E_WRONG_THREAD), the object's
// state (after Close or a browser process exit it fails with
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE)), the arguments (E_INVALIDARG,
// E_POINTER), and logs "FAULT ..." for misuse it cannot refuse (a deferral
// never completed, an answer after the engine acted). Tests to extend:
// webview2_engine_test (the calls and their order), webview2_launcher_test
// (the launcher on a LauncherStage, which fails on any FAULT line), and a
// test of the fake itself that a host breaking the new rule fails
// (webview2_unmodelled_test).
//
// It keeps the engine's documented contract, and logs "FAULT ..." where the
// host breaks it (the tests fail on any): an environment is made only on a
// thread in a single-threaded COM apartment (else the call itself fails, the
// completion never comes: CO_E_NOTINITIALIZED where the thread never called
// CoInitializeEx, RPC_E_CHANGED_MODE where it joined the multithreaded
// apartment); a call to any object of the engine (environment, controller,
// web view, settings, frames, deferrals) off the thread that created the
// environment fails with RPC_E_WRONG_THREAD; after the controller's Close,
// the controller, its web view and their frames fail every call with
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE); a handler that runs a
// message loop of its own gets nothing of the engine's meanwhile; an
// app-local request left unfiltered or unanswered goes to the network. The
// Source changes when a navigation commits, never at Navigate; a navigation
// cancelled in NavigationStarting leaves the page, its Source and the
// session history as they were, raises neither of those and ends in
// NavigationCompleted with IsSuccess FALSE and OPERATION_CANCELED; response
// streams are read on another thread.
//
// Navigations, as Microsoft documents the engine's: a new web view holds
// about:blank as its Source and announces nothing of it; the first
// navigation replaces it, unloading nothing. Each navigation of the top
// document raises, with one NavigationId: NavigationStarting (its kind: new
// document, reload, back or forward), SourceChanged (IsNewDocument TRUE;
// only where the address changed, so not for a reload), ContentLoading,
// HistoryChanged (not for a reload), DOMContentLoaded (not for the engine's
// error page) and NavigationCompleted, successful or with its
// WebErrorStatus. A move within the document (pushState, replaceState, a
// fragment, or Back and Forward between such entries) raises SourceChanged
// with IsNewDocument FALSE (where the address changed) and HistoryChanged
// only: no NavigationStarting, ContentLoading or NavigationCompleted, and
// the document with its scripts stays. A navigation still waiting for its
// server when another one starts is superseded: the new one's
// NavigationStarting, then the old one's NavigationCompleted with
// OPERATION_CANCELED (it never committed: the Source is still the old
// page's), then the rest of the new one.
//
// Set-up lines, read before anything starts:
//
//   mode no-runtime            the version query fails as without a runtime
//   mode old                   no ICoreWebView2_4/_22, Controller4,
//                              Settings3, Frame2: an older runtime
//   fail-controller HR COUNT   the first COUNT controller creations fail
//                              with HR (0x... or decimal)
//
// A web view made again after its browser process died (ProcessFailed
// BROWSER_PROCESS_EXITED) is a new one: none of the old one's pages,
// history, settings, filters, bounds or fullscreen element; its Source is
// the initial one until it navigates. Its environment is a new browser
// process, whose own end BrowserProcessExited reports once its controller
// is closed; closing the dead controller ends nothing. The environment's
// options are logged on each creation ("options language=..." before
// "options arguments=..."), so that a second creation can be compared
// with the first.
//
// Scenario lines:
//
//   request URI [frame|worker|shared-worker] [CONTEXT]
//                              a resource request from the top document (or
//                              a same-origin frame), a cross-origin frame, a
//                              service worker or a shared worker. CONTEXT is
//                              its resource context (document, stylesheet,
//                              image, media, font, script, xml-http-request,
//                              fetch, ...: the SDK's names, lower case, '-'
//                              for '_'); by default what the address would
//                              be loaded as: .html and a path ending in '/'
//                              a document, .css a stylesheet, .png, .svg...
//                              an image, .js a script, .woff2... a font,
//                              .mp4... media, anything else a fetch(). A
//                              filter covers it only for its own context
//                              (or ALL), and the old filter call only from
//                              the top document; the one with request
//                              source kinds for the kinds it names
//                              (DOCUMENT: the page with every frame)
//   post URI BYTES [frame|worker|shared-worker] [CONTEXT]
//                              the same, a fetch() (by default) sending a
//                              body of BYTES bytes; the body stays in the
//                              engine until the host reads it (logged
//                              "request body read")
//   form-post URI BYTES        the top document submits a form of BYTES
//                              bytes to URI: a navigation whose document is
//                              requested (context DOCUMENT), with that body,
//                              once it has started
//   message SOURCE TEXT        the top document at SOURCE posts the string
//                              TEXT (SOURCE: the sender's at sending time)
//   message-json SOURCE JSON   the top document posts a non-string value
//   commit URI                 the page navigates the top document to URI
//   back, forward              a move through the session history, as the
//                              engine's Back (Alt+Left, the mouse's back
//                              button) or the page's history.back() makes
//                              it: NavigationStarting with the kind
//                              BACK_OR_FORWARD; "key 0x25 alt" left to the
//                              page goes back too, while the browser's own
//                              keys are on
//   commit-late URI            the Source is URI at once; SourceChanged and
//                              ContentLoading come at deliver-late
//   load                       a new top document starts loading (ContentLoading)
//   unreachable PREFIX         nothing listens at addresses starting with
//                              PREFIX: a navigation there commits the
//                              engine's error page (Source the address,
//                              ContentLoading with IsErrorPage TRUE) and
//                              completes with CANNOT_CONNECT
//   unresolvable PREFIX        the same for a host name that does not
//                              resolve: HOST_NAME_NOT_RESOLVED
//   slow PREFIX                a navigation to an address starting with
//                              PREFIX waits for its server after
//                              NavigationStarting (and the old document's
//                              beforeunload), logged "waiting for the server
//                              at URI", until "respond" or until another
//                              navigation supersedes it
//   respond                    the waiting navigation's server answers: it
//                              commits and completes
//   push-state URI, replace-state URI, fragment URI
//                              the top document moves within itself to URI
//                              (history.pushState, replaceState, a link to
//                              a fragment): a new history entry of the same
//                              document (replace-state: the current one)
//   frame NAME                 an iframe NAME is created
//   frame-message NAME SOURCE TEXT
//                              (a sandboxed frame's SOURCE is its address,
//                              as the engine's is: WebView2 names no origin)
//   frame-message-late NAME SOURCE TEXT
//                              posted now, handed to the host at deliver-late
//   deliver-late               what the late lines held back, in order
//   frame-load NAME            a new document starts loading in NAME
//   frame-gone NAME            NAME is removed
//   frame-navigate NAME URI    NAME is sent to URI (the frame's own
//                              NavigationStarting, which may cancel it;
//                              then the request, then ContentLoading)
//   new-window URI USER        a page asks for a new window (USER 0 or 1)
//   attach PATH                the next message (top or frame) comes with
//                              the engine's file object for PATH, as when
//                              the page posts a dropped File with
//                              postMessageWithAdditionalObjects
//   attach null                ... with a null entry (the page passed null);
//                              in PATH, \uXXXX is one UTF-16 unit
//   drop PATH                  a file is dropped onto the web view and no
//                              script of the page takes it: unless external
//                              drops are off, the engine navigates to it
//   menu-pick TEXT             the user picks the item TEXT of the web
//                              view's parent window menu (WM_COMMAND)
//   process-failed KIND        browser, render, unresponsive, frame-render,
//                              utility, sandbox-helper, gpu, ppapi-plugin,
//                              ppapi-broker or unknown (unresponsive: one
//                              report, of a page that answers at once)
//   busy MS                    the top document's renderer runs a script
//                              for MS ms: as the engine does, ProcessFailed
//                              says it is unresponsive now and every
//                              busy_report_ms until it answers again; what
//                              it is to run (ExecuteScript) completes only
//                              then. A Reload or Navigate meanwhile replaces
//                              it. The scenario goes on meanwhile.
//   permission KIND URI [user]  the document at URI asks for one of the
//                              engine's own powers (camera, geolocation,
//                              clipboard-read, ...: the kind's name in the
//                              SDK, lower case, '-' for '_'); a frame's
//                              request comes the same way, since no frame
//                              handler of the host marks it handled
//   fail-next-controller HR COUNT
//                              from here on, the next COUNT controller
//                              creations fail with HR (a recovery's)
//   fail-next-environment HR call|completion
//                              the next environment creation fails with HR:
//                              the call itself, or its completion handler
//   fullscreen 1|0             an element of the top document goes
//                              fullscreen (fills the web view) or leaves it
//   download URI [NAME]        the user starts a download of URI (NAME: the
//                              file name the server suggests)
//   auto-download URI [NAME]   the top document starts one by itself: its
//                              first goes ahead; for each later one the
//                              engine asks MULTIPLE_AUTOMATIC_DOWNLOADS, and
//                              after a refusal refuses the document's
//                              further ones itself ("download blocked URI")
//   key VK [ctrl] [shift] [alt] [down|up] [repeat N]
//                              a key pressed while the web view has focus:
//                              by default a whole press, AcceleratorKeyPressed
//                              for the key going down (KEY_DOWN) and again
//                              for it coming up (KEY_UP); SYSTEM_KEY_DOWN and
//                              _UP with Alt (without Ctrl) and for F10; with
//                              "repeat N", N auto-repeats between (KEY_DOWN
//                              with PhysicalKeyStatus.WasKeyDown and bit 30
//                              of KeyEventLParam set); "down" presses and
//                              holds it (a held key's "down" is a repeat),
//                              "up" releases a held one. Only accelerators
//                              are raised, as the engine documents them: a
//                              key with Ctrl or Alt, one that types no
//                              character (F5, arrows, Escape...); a plain or
//                              shifted character key raises nothing (logged
//                              "key VK to the page: no accelerator"). A host
//                              that handles a press and not its release, or
//                              the release of a press it left to the page,
//                              is a fault: the page would see a key that
//                              never went down or never came up. Left to
//                              the engine, each key-down (auto-repeats too:
//                              the worse case, as the engine does not say)
//                              acts: Ctrl+Z undoes and Ctrl+Shift+Z, Ctrl+Y
//                              redo ("page edit ...") always, F5 and Ctrl+R
//                              reload while the browser's own keys are on,
//                              Ctrl+plus, minus and 0 zoom only while zoom
//                              control is on too
//   context-menu PLACE         the user right-clicks PLACE: page, link,
//                              image, selection (text that is not
//                              editable), editable (with or without a
//                              selection) or misspelt (a misspelt word in
//                              editable text): ContextMenuRequested with the
//                              engine's items for it, then logged "context
//                              menu shows: " and the names of the items left,
//                              "-" a separator, a submenu's children in
//                              brackets; "context menu handled" if a handler
//                              showed its own, nothing while the default
//                              menus are off
//   user-closes-menu-after MS  the user dismisses an open menu after MS ms
//   press TEXT                 the user clicks the button TEXT ("&Reload")
//                              in a window that the web view's parent
//                              window owns (the host's own, not the
//                              engine's); logged "pressed TEXT", else "no
//                              button TEXT"
//   buttons                    logs "buttons: " and the texts of those
//                              buttons
//   wait MS                    nothing happens for MS ms
//   guard                      the top document asks to stay when it is
//                              left (beforeunload calls preventDefault)
//   gesture                    the user clicks in the top document
//   answer stay|leave          what the user picks in the engine's "leave
//                              this page?" dialog when it comes (default:
//                              leave)
//   on-unload URI              the top document's unload handler sends a
//                              beacon to URI
//   window-close               the page calls window.close()
//   await-commit URI           the next line waits until URI commits
//   await-post TEXT            the next line waits until the host has posted
//                              a web message holding TEXT (to the top
//                              document or a frame), as a page waits for an
//                              answer
//   user-closes                the user closes the web view's window (the
//                              close button, Alt+F4: WM_CLOSE)
//   dialog alert|confirm URI TEXT
//   dialog prompt URI DEFAULT TEXT
//                              the document at URI (the top one, or a
//                              frame's) calls alert/confirm/prompt (DEFAULT
//                              "-": none); logged "KIND URI returned"
//                              and the value the page gets
//   await-dialog               the next line waits until a window that the
//                              web view's parent owns shows buttons
//   dialogs                    logs each such window: title, texts, and
//                              what its edit field holds
//   type TEXT                  the user types TEXT into that edit field
//   end-session [close-app]    the session ends: WM_QUERYENDSESSION, then
//                              WM_ENDSESSION, to the top-level window; once
//                              that returns the process is ended (status
//                              0x4C0) and beacons in flight are lost
//   console-event c            Ctrl+C in a console given to the process
//
// Script dialogs: with the engine's default dialogs on, the engine shows
// its own (logged "ENGINE DIALOG", dismissed; beforeunload's as "answer"
// says). With them off it raises ScriptDialogOpening and the page waits
// until the handlers return or, when one took a deferral, until that
// completes: Accept makes it OK (confirm true, prompt ResultText, leave the
// page), anything else cancel. While it waits, whatever the page posts is
// held back.
//
// Leaving a document (any navigation of the top document) runs its
// beforeunload: for a guarded document the engine's dialog comes only after
// a user gesture, as browsers require, and "stay" cancels the navigation,
// which completes unsuccessfully with OPERATION_CANCELED; otherwise the
// document unloads (logged "unload URI") and its beacons are handed to the
// network, which delivers each about 300 ms later ("beacon arrived URI").
// Controller Close tears the page down at once, unloading nothing; the
// engine's processes end (BrowserProcessExited of ICoreWebView2Environment5)
// once the beacons in flight are delivered. A beacon still in flight when
// the host process ends is logged "BEACON LOST URI", one never sent because
// its document was torn down "BEACON NEVER SENT URI".
//
// A permission request that nobody answers (its state left at DEFAULT when
// the handlers return, or when a deferral taken completes) is put before the
// user in the engine's prompt, logged "PERMISSION PROMPT"; a deferral never
// completed leaves the page waiting, a FAULT at the end of the scenario. An
// answer is kept in the profile unless a handler says otherwise. A download
// nobody cancels is written to WF_FAKE_WEBVIEW2_DOWNLOADS (else the user's
// Downloads folder) under a free name, "name (1).ext" and on, as the engine
// names them, and the engine's download list is shown unless a handler
// marks it handled.
//
// Spell checking is on, as in the engine, unless the browser arguments turn
// it off (--disable-spell-checking, or a spelling feature among those of
// --disable-features): logged "spell checking on" or "spell checking off:
// ARGUMENT" when the environment is created. WebView2 has no setting for it.
//
// ExecuteScript is logged with the top document's address at the time of
// the call; its completion comes later, as the real engine's does, and is
// logged as "script completed". Settings and bounds are kept as the engine
// keeps them: OpenDevToolsWindow does nothing (logged as "ignored") while
// the developer tools are off, and get_Bounds gives the last put_Bounds.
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

namespace {

// ---------------------------------------------------------------- text, log

std::string narrow(const wchar_t* s) {
    if (s == nullptr)
        return "(null)";
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& s) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1)
        ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    return out;
}

wchar_t* co_string(const std::string& s) {
    const std::wstring w = widen(s);
    auto* out = static_cast<wchar_t*>(::CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    if (out != nullptr)
        std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return out;
}

std::string env(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD n = ::GetEnvironmentVariableW(name, buffer, 4096);
    return n == 0 || n >= 4096 ? std::string() : narrow(buffer);
}

// Control characters are escaped so that each call stays on one line.
std::string escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void log(const std::string& line) {
    const std::string path = env(L"WF_FAKE_WEBVIEW2_LOG");
    if (path.empty())
        return;
    FILE* f = _wfopen(widen(path).c_str(), L"ab");
    if (f == nullptr)
        return;
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
}

// What the real engine would refuse or do differently; every test fails on
// a logged fault.
void fault(const std::string& what) {
    log("FAULT " + what);
}

// The thread that created the environment: the only one whose calls the
// real engine serves (COM STA); 0 until then.
DWORD ui_thread = 0;

bool on_ui_thread() {
    return ui_thread == 0 || ::GetCurrentThreadId() == ui_thread;
}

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
HWND poster = nullptr;

// Handlers of ours running now (a handler may raise another event), what
// came up meanwhile, and the name of the outermost one.
int handler_depth = 0;
std::vector<std::function<void()>*> held_back;
std::string running_handler;
WPARAM handler_serial = 0;

void post_raw(std::function<void()>* fn);

LRESULT CALLBACK poster_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == run_message) {
        auto* fn = reinterpret_cast<std::function<void()>*>(lparam);
        // Never re-entrantly: what a handler's own loop dispatches waits
        // until the handler has returned, as the engine's events do.
        if (handler_depth > 0) {
            held_back.push_back(fn);
            return 0;
        }
        (*fn)();
        delete fn;
        return 0;
    }
    if (msg == sentinel_message) {
        if (handler_depth > 0 && wparam == handler_serial)
            fault("a handler ran a message loop: " + running_handler);
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

void ensure_poster() {
    if (poster != nullptr)
        return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = poster_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FakeWebView2Poster";
    ::RegisterClassW(&wc);
    poster = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               wc.hInstance, nullptr);
}

void post_raw(std::function<void()>* fn) {
    ensure_poster();
    ::PostMessageW(poster, run_message, 0, reinterpret_cast<LPARAM>(fn));
}

void later(std::function<void()> fn) {
    post_raw(new std::function<void()>(std::move(fn)));
}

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
#include "webview2_interfaces.inc"

const InterfaceSlots* interface_of(REFIID iid) {
    for (const InterfaceSlots& i : interface_table)
        if (IsEqualIID(iid, *i.iid))
            return &i;
    return nullptr;
}

// The interface an interface derives from first: the one that declares its
// first method after IUnknown's. Interfaces of one object share it.
std::string root_of(const InterfaceSlots& i) {
    if (i.count <= 3)
        return i.name;
    const std::string first = i.slots[3];
    return first.substr(0, first.find("::"));
}

// The name the header gives slot N of this object's method table: the
// object's longest interface names them all.
std::string slot_name(const Object* o, int n) {
    const InterfaceSlots* longest = nullptr;
    for (const IID* iid : o->iids)
        if (const InterfaceSlots* i = interface_of(*iid);
            i && (!longest || i->count > longest->count))
            longest = i;
    if (longest != nullptr && static_cast<std::size_t>(n) < longest->count)
        return longest->slots[n];
    return std::string(o->name) + " slot " + std::to_string(n);
}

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

bool old_runtime();

HRESULT STDMETHODCALLTYPE query(void* self, REFIID riid, void** out) {
    Object* o = static_cast<Object*>(self);
    if (out == nullptr)
        return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : o->iids)
        known = known || IsEqualIID(riid, *iid);
    if (!known) {
        // An interface of this object that the runtime the fake plays
        // (that of the SDK header) offers, but the fake does not: the host
        // would take its path for an older runtime here, which the real
        // one never makes it take. An older runtime ("mode old") lacks it
        // indeed, and another object's interface is refused by the real
        // engine too.
        const InterfaceSlots* wanted = interface_of(riid);
        if (wanted != nullptr && !old_runtime()) {
            const std::string root = root_of(*wanted);
            for (const IID* iid : o->iids)
                if (const InterfaceSlots* has = interface_of(*iid); has && root_of(*has) == root) {
                    fault(std::string("unmodelled interface ") + wanted->name);
                    break;
                }
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ++o->refs;
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE add_ref(void* self) {
    return ++static_cast<Object*>(self)->refs;
}
ULONG STDMETHODCALLTYPE release(void* self) {
    Object* o = static_cast<Object*>(self);
    const ULONG left = --o->refs;
    if (left == 0)
        o->destroy(o);
    return left;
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

State& state() {
    static State s;
    return s;
}

bool old_runtime() {
    return state().mode == "old";
}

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

HRESULT add_handler(Registered& r, void* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr)
        return E_INVALIDARG;
    auto* h = static_cast<IUnknown*>(handler);
    h->lpVtbl->AddRef(h);
    token->value = state().next_token++;
    r.handlers[token->value] = h;
    return S_OK;
}

HRESULT remove_handler(Registered& r, EventRegistrationToken token) {
    auto it = r.handlers.find(token.value);
    if (it != r.handlers.end()) {
        release_if(it->second);
        r.handlers.erase(it);
    }
    return S_OK;
}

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

const ICoreWebView2WebResourceResponseVtbl* response_vtbl() {
    static const auto v = base_table<ICoreWebView2WebResourceResponseVtbl>();
    return &v;
}

struct Request : Object {
    std::string uri;
    std::string method = "GET";
    std::size_t body = 0; // the bytes of a form's or a fetch's body
};

const ICoreWebView2WebResourceRequestVtbl* request_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2WebResourceRequestVtbl>();
        t.get_Uri = [](ICoreWebView2WebResourceRequest* This, LPWSTR* uri) -> HRESULT {
            *uri = co_string(self<Request>(This)->uri);
            return S_OK;
        };
        t.get_Method = [](ICoreWebView2WebResourceRequest* This, LPWSTR* method) -> HRESULT {
            *method = co_string(self<Request>(This)->method);
            return S_OK;
        };
        // The body stays in the engine's processes until the host reads it:
        // logged, so that a test sees whether it was read at all.
        t.get_Content = [](ICoreWebView2WebResourceRequest* This, IStream** out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            log("request body read " + self<Request>(This)->uri + " " +
                std::to_string(self<Request>(This)->body) + " bytes");
            *out = nullptr;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

struct RequestArgs : Object {
    Request* request = nullptr;
    Response* response = nullptr;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
};

const ICoreWebView2WebResourceRequestedEventArgsVtbl* request_args_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
        t.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                           ICoreWebView2WebResourceRequest** out) -> HRESULT {
            Request* r = self<RequestArgs>(This)->request;
            ++r->refs;
            *out = iface<Request, ICoreWebView2WebResourceRequest>(r);
            return S_OK;
        };
        t.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                            ICoreWebView2WebResourceResponse* response) -> HRESULT {
            auto* args = self<RequestArgs>(This);
            // Only responses made by this environment are accepted, as the
            // real engine does.
            if (response == nullptr || reinterpret_cast<Object*>(response)->vtbl != response_vtbl())
                return E_INVALIDARG;
            release_if(args->response != nullptr
                           ? iface<Response, ICoreWebView2WebResourceResponse>(args->response)
                           : nullptr);
            response->lpVtbl->AddRef(response);
            args->response = self<Response>(response);
            return S_OK;
        };
        t.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) -> HRESULT {
            *c = self<RequestArgs>(This)->context;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// A DOM File as the engine hands it to the host: its path only.
struct File : Object {
    std::wstring path; // Windows names need not be valid UTF-16
};

// A scenario's path as UTF-16: UTF-8 text, where "\\u" and four hex digits
// stand for one UTF-16 unit of its own (a lone surrogate, say).
std::wstring scenario_path(const std::string& text) {
    const auto unit_at = [&](std::size_t at) {
        if (text.compare(at, 2, "\\u") != 0 || at + 6 > text.size())
            return false;
        for (std::size_t i = at + 2; i < at + 6; ++i)
            if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0)
                return false;
        return true;
    };
    std::wstring out;
    std::size_t plain = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!unit_at(at))
            continue;
        out += widen(text.substr(plain, at - plain));
        out += static_cast<wchar_t>(std::stoul(text.substr(at + 2, 4), nullptr, 16));
        plain = at + 6;
        at += 5;
    }
    return out + widen(text.substr(plain));
}

const ICoreWebView2FileVtbl* file_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2FileVtbl>();
        t.get_Path = [](ICoreWebView2File* This, LPWSTR* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            const std::wstring& path = self<File>(This)->path;
            *out = static_cast<wchar_t*>(::CoTaskMemAlloc((path.size() + 1) * sizeof(wchar_t)));
            if (*out == nullptr)
                return E_OUTOFMEMORY;
            std::memcpy(*out, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// The additional objects of a message, in the order the page passed them;
// null where it passed null or undefined.
struct Objects : Object {
    std::vector<File*> items;
    ~Objects() {
        for (File* f : items)
            release_if(f != nullptr ? iface<File, ICoreWebView2File>(f) : nullptr);
    }
};

const ICoreWebView2ObjectCollectionViewVtbl* objects_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ObjectCollectionViewVtbl>();
        t.get_Count = [](ICoreWebView2ObjectCollectionView* This, UINT32* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = static_cast<UINT32>(self<Objects>(This)->items.size());
            return S_OK;
        };
        t.GetValueAtIndex = [](ICoreWebView2ObjectCollectionView* This, UINT32 index,
                               IUnknown** out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            auto& items = self<Objects>(This)->items;
            *out = nullptr;
            if (index >= items.size())
                return E_INVALIDARG;
            if (File* f = items[index]) {
                ++f->refs;
                *out = reinterpret_cast<IUnknown*>(iface<File, ICoreWebView2File>(f));
            }
            return S_OK;
        };
        return t;
    }();
    return &v;
}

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

const ICoreWebView2WebMessageReceivedEventArgsVtbl* message_args_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
        t.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<MessageArgs>(This)->source);
            return S_OK;
        };
        t.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* This,
                                        LPWSTR* out) -> HRESULT {
            auto* a = self<MessageArgs>(This);
            if (!a->is_string) {
                *out = nullptr;
                return E_INVALIDARG;
            }
            *out = co_string(a->text);
            return S_OK;
        };
        t.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* This,
                                    LPWSTR* out) -> HRESULT {
            *out = co_string(self<MessageArgs>(This)->json);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// The same object behind its second interface: the first one's slots, then
// get_AdditionalObjects.
const ICoreWebView2WebMessageReceivedEventArgs2Vtbl* message_args2_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2WebMessageReceivedEventArgs2Vtbl>();
        const auto* first = message_args_vtbl();
        t.get_Source = reinterpret_cast<decltype(t.get_Source)>(first->get_Source);
        t.get_WebMessageAsJson =
            reinterpret_cast<decltype(t.get_WebMessageAsJson)>(first->get_WebMessageAsJson);
        t.TryGetWebMessageAsString =
            reinterpret_cast<decltype(t.TryGetWebMessageAsString)>(first->TryGetWebMessageAsString);
        t.get_AdditionalObjects = [](ICoreWebView2WebMessageReceivedEventArgs2* This,
                                     ICoreWebView2ObjectCollectionView** out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            // Logged: whether the host looked at a sender's objects at all.
            log("get_AdditionalObjects " + self<MessageArgs>(This)->source);
            Objects* o = self<MessageArgs>(This)->objects;
            ++o->refs;
            *out = iface<Objects, ICoreWebView2ObjectCollectionView>(o);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// Files attached to the next message (scenario lines "attach").
std::vector<std::string>& attached() {
    static std::vector<std::string> a;
    return a;
}

MessageArgs* make_message(const std::string& source, const std::string& body, bool is_string) {
    // An older runtime's arguments have no second interface. The second
    // interface extends the first, so one method table serves both.
    MessageArgs* a = old_runtime()
                         ? create<MessageArgs>(message_args_vtbl(), "WebMessageReceivedEventArgs",
                                               {&IID_ICoreWebView2WebMessageReceivedEventArgs})
                         : create<MessageArgs>(message_args2_vtbl(), "WebMessageReceivedEventArgs2",
                                               {&IID_ICoreWebView2WebMessageReceivedEventArgs,
                                                &IID_ICoreWebView2WebMessageReceivedEventArgs2});
    a->objects = create<Objects>(objects_vtbl(), "ObjectCollectionView",
                                 {&IID_ICoreWebView2ObjectCollectionView});
    for (const std::string& path : attached()) {
        File* f = nullptr;
        if (path != "null") {
            f = create<File>(file_vtbl(), "File", {&IID_ICoreWebView2File});
            f->path = scenario_path(path);
        }
        a->objects->items.push_back(f);
    }
    attached().clear();
    a->source = source;
    a->is_string = is_string;
    if (is_string) {
        a->text = body;
        a->json = "\"" + body + "\"";
    } else {
        a->json = body;
    }
    return a;
}

struct NewWindowArgs : Object {
    std::string uri;
    BOOL user = FALSE;
    BOOL handled = FALSE;
};

const ICoreWebView2NewWindowRequestedEventArgsVtbl* new_window_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
        t.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<NewWindowArgs>(This)->uri);
            return S_OK;
        };
        t.get_IsUserInitiated = [](ICoreWebView2NewWindowRequestedEventArgs* This,
                                   BOOL* out) -> HRESULT {
            *out = self<NewWindowArgs>(This)->user;
            return S_OK;
        };
        t.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* This, BOOL h) -> HRESULT {
            self<NewWindowArgs>(This)->handled = h;
            return S_OK;
        };
        t.get_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* This, BOOL* h) -> HRESULT {
            *h = self<NewWindowArgs>(This)->handled;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

struct NavigationArgs : Object {
    std::string uri;
    BOOL cancel = FALSE;
    UINT64 id = 0;
    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
};

const ICoreWebView2NavigationStartingEventArgs3Vtbl* navigation_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2NavigationStartingEventArgs3Vtbl>();
        t.get_Uri = [](ICoreWebView2NavigationStartingEventArgs3* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<NavigationArgs>(This)->uri);
            return S_OK;
        };
        t.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs3* This, BOOL c) -> HRESULT {
            self<NavigationArgs>(This)->cancel = c;
            return S_OK;
        };
        t.get_NavigationId = [](ICoreWebView2NavigationStartingEventArgs3* This,
                                UINT64* out) -> HRESULT {
            *out = self<NavigationArgs>(This)->id;
            return S_OK;
        };
        t.get_NavigationKind = [](ICoreWebView2NavigationStartingEventArgs3* This,
                                  COREWEBVIEW2_NAVIGATION_KIND* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = self<NavigationArgs>(This)->kind;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

NavigationArgs* make_navigation_args(const std::string& uri, COREWEBVIEW2_NAVIGATION_KIND kind) {
    auto* a = create<NavigationArgs>(navigation_vtbl(), "NavigationStartingEventArgs",
                                     {&IID_ICoreWebView2NavigationStartingEventArgs,
                                      &IID_ICoreWebView2NavigationStartingEventArgs2,
                                      &IID_ICoreWebView2NavigationStartingEventArgs3});
    a->uri = uri;
    a->kind = kind;
    return a;
}

struct CompletedArgs : Object {
    UINT64 id = 0;
    BOOL success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
};

const ICoreWebView2NavigationCompletedEventArgsVtbl* completed_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2NavigationCompletedEventArgsVtbl>();
        t.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* This,
                             BOOL* out) -> HRESULT {
            *out = self<CompletedArgs>(This)->success;
            return S_OK;
        };
        t.get_WebErrorStatus = [](ICoreWebView2NavigationCompletedEventArgs* This,
                                  COREWEBVIEW2_WEB_ERROR_STATUS* out) -> HRESULT {
            *out = self<CompletedArgs>(This)->status;
            return S_OK;
        };
        t.get_NavigationId = [](ICoreWebView2NavigationCompletedEventArgs* This,
                                UINT64* out) -> HRESULT {
            *out = self<CompletedArgs>(This)->id;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

struct Plain : Object {};

// ContentLoading comes for the engine's own error page too, which takes the
// failed address as its Source, with IsErrorPage TRUE.
struct ContentLoadingArgs : Object {
    UINT64 id = 0;
    BOOL error_page = FALSE;
};

const ICoreWebView2ContentLoadingEventArgsVtbl* content_loading_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ContentLoadingEventArgsVtbl>();
        t.get_IsErrorPage = [](ICoreWebView2ContentLoadingEventArgs* This, BOOL* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = self<ContentLoadingArgs>(This)->error_page;
            return S_OK;
        };
        t.get_NavigationId = [](ICoreWebView2ContentLoadingEventArgs* This,
                                UINT64* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = self<ContentLoadingArgs>(This)->id;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

ContentLoadingArgs* make_content_loading(UINT64 id = 0, bool error_page = false) {
    auto* a = create<ContentLoadingArgs>(content_loading_vtbl(), "ContentLoadingEventArgs",
                                         {&IID_ICoreWebView2ContentLoadingEventArgs});
    a->id = id;
    a->error_page = error_page ? TRUE : FALSE;
    return a;
}

// ------------------------------------------------------------------ frames

// The host posted TEXT to the top document or a frame: "await-post" plays on.
void host_posted(const std::string& text);

struct Frame : Object {
    std::string frame_name;
    Registered messages, loading, destroyed, navigation;
    bool gone = false;
};

std::map<std::string, Frame*>& frames() {
    static std::map<std::string, Frame*> f;
    return f;
}

// Every method of a frame is served on the environment's thread only, and
// fails once the frame's web view is closed, as the web view's own do.
const ICoreWebView2Frame2Vtbl* frame_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2Frame2Vtbl>();
        t.get_Name = [](ICoreWebView2Frame2* This, LPWSTR* out) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.get_Name");
            *out = co_string(self<Frame>(This)->frame_name);
            return S_OK;
        };
        t.add_WebMessageReceived = [](ICoreWebView2Frame2* This,
                                      ICoreWebView2FrameWebMessageReceivedEventHandler* h,
                                      EventRegistrationToken* token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.add_WebMessageReceived");
            log("frame " + self<Frame>(This)->frame_name + " add_WebMessageReceived");
            return add_handler(self<Frame>(This)->messages, h, token);
        };
        t.remove_WebMessageReceived = [](ICoreWebView2Frame2* This,
                                         EventRegistrationToken token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.remove_WebMessageReceived");
            return remove_handler(self<Frame>(This)->messages, token);
        };
        t.add_ContentLoading = [](ICoreWebView2Frame2* This,
                                  ICoreWebView2FrameContentLoadingEventHandler* h,
                                  EventRegistrationToken* token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.add_ContentLoading");
            return add_handler(self<Frame>(This)->loading, h, token);
        };
        t.remove_ContentLoading = [](ICoreWebView2Frame2* This,
                                     EventRegistrationToken token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.remove_ContentLoading");
            return remove_handler(self<Frame>(This)->loading, token);
        };
        t.add_Destroyed = [](ICoreWebView2Frame2* This, ICoreWebView2FrameDestroyedEventHandler* h,
                             EventRegistrationToken* token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.add_Destroyed");
            return add_handler(self<Frame>(This)->destroyed, h, token);
        };
        t.remove_Destroyed = [](ICoreWebView2Frame2* This,
                                EventRegistrationToken token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.remove_Destroyed");
            return remove_handler(self<Frame>(This)->destroyed, token);
        };
        t.add_NavigationStarting = [](ICoreWebView2Frame2* This,
                                      ICoreWebView2FrameNavigationStartingEventHandler* h,
                                      EventRegistrationToken* token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.add_NavigationStarting");
            log("frame " + self<Frame>(This)->frame_name + " add_NavigationStarting");
            return add_handler(self<Frame>(This)->navigation, h, token);
        };
        t.remove_NavigationStarting = [](ICoreWebView2Frame2* This,
                                         EventRegistrationToken token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.remove_NavigationStarting");
            return remove_handler(self<Frame>(This)->navigation, token);
        };
        t.IsDestroyed = [](ICoreWebView2Frame2* This, BOOL* out) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.IsDestroyed");
            *out = self<Frame>(This)->gone;
            return S_OK;
        };
        t.PostWebMessageAsJson = [](ICoreWebView2Frame2* This, LPCWSTR json) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.PostWebMessageAsJson");
            Frame* f = self<Frame>(This);
            if (f->gone)
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            log("PostWebMessageAsJson frame " + f->frame_name + " " + escape(narrow(json)));
            host_posted(narrow(json));
            return S_OK;
        };
        t.PostWebMessageAsString = [](ICoreWebView2Frame2* This, LPCWSTR text) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.PostWebMessageAsString");
            Frame* f = self<Frame>(This);
            if (f->gone)
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            log("PostWebMessageAsString frame " + f->frame_name + " " + escape(narrow(text)));
            host_posted(narrow(text));
            return S_OK;
        };
        return t;
    }();
    return &v;
}

struct FrameCreatedArgs : Object {
    Frame* frame = nullptr;
};

const ICoreWebView2FrameCreatedEventArgsVtbl* frame_created_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2FrameCreatedEventArgsVtbl>();
        t.get_Frame = [](ICoreWebView2FrameCreatedEventArgs* This,
                         ICoreWebView2Frame** out) -> HRESULT {
            Frame* f = self<FrameCreatedArgs>(This)->frame;
            ++f->refs;
            *out = iface<Frame, ICoreWebView2Frame>(f);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// ---------------------------------------------------------------- settings

const ICoreWebView2Settings3Vtbl* settings_vtbl() {
#define WF_FAKE_SETTING(NAME)                                                                      \
    t.put_##NAME = [](ICoreWebView2Settings3*, BOOL value) -> HRESULT {                            \
        WF_FAKE_ON_UI_THREAD("Settings.put_" #NAME);                                               \
        log(std::string("settings " #NAME " ") + (value ? "1" : "0"));                             \
        return S_OK;                                                                               \
    };
    static const auto v = [] {
        auto t = base_table<ICoreWebView2Settings3Vtbl>();
        WF_FAKE_SETTING(IsScriptEnabled)
        WF_FAKE_SETTING(IsWebMessageEnabled)
        t.put_AreDefaultScriptDialogsEnabled = [](ICoreWebView2Settings3*, BOOL value) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("Settings.put_AreDefaultScriptDialogsEnabled");
            log(std::string("settings AreDefaultScriptDialogsEnabled ") + (value ? "1" : "0"));
            state().default_dialogs = value != FALSE;
            return S_OK;
        };
        WF_FAKE_SETTING(IsStatusBarEnabled)
        t.put_AreDefaultContextMenusEnabled = [](ICoreWebView2Settings3*, BOOL value) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("Settings.put_AreDefaultContextMenusEnabled");
            log(std::string("settings AreDefaultContextMenusEnabled ") + (value ? "1" : "0"));
            state().context_menus = value != FALSE;
            return S_OK;
        };
        WF_FAKE_SETTING(AreHostObjectsAllowed)
        WF_FAKE_SETTING(IsBuiltInErrorPageEnabled)
        t.put_AreBrowserAcceleratorKeysEnabled = [](ICoreWebView2Settings3*,
                                                    BOOL value) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("Settings.put_AreBrowserAcceleratorKeysEnabled");
            log(std::string("settings AreBrowserAcceleratorKeysEnabled ") + (value ? "1" : "0"));
            state().browser_keys = value != FALSE;
            return S_OK;
        };
        t.put_IsZoomControlEnabled = [](ICoreWebView2Settings3*, BOOL value) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("Settings.put_IsZoomControlEnabled");
            log(std::string("settings IsZoomControlEnabled ") + (value ? "1" : "0"));
            state().zoom_control = value != FALSE;
            return S_OK;
        };
        // Kept: OpenDevToolsWindow does nothing while it is off.
        t.put_AreDevToolsEnabled = [](ICoreWebView2Settings3*, BOOL value) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("Settings.put_AreDevToolsEnabled");
            log(std::string("settings AreDevToolsEnabled ") + (value ? "1" : "0"));
            state().devtools = value != FALSE;
            return S_OK;
        };
        t.get_AreDevToolsEnabled = [](ICoreWebView2Settings3*, BOOL* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("Settings.get_AreDevToolsEnabled");
            if (out == nullptr)
                return E_POINTER;
            *out = state().devtools ? TRUE : FALSE;
            return S_OK;
        };
        return t;
    }();
#undef WF_FAKE_SETTING
    return &v;
}

// ----------------------------------------------------------------- web view

struct WebView : Object {};

// How often the engine says a busy renderer is unresponsive.
constexpr UINT busy_report_ms = 2000;

// The busy renderer is free again (or replaced): what it held completes.
void end_busy(const std::string& why) {
    State& s = state();
    if (s.busy_until == 0)
        return;
    s.busy_until = 0;
    log("page busy no more: " + why);
    auto held = std::move(s.after_busy);
    s.after_busy.clear();
    for (auto& fn : held)
        later(std::move(fn));
}

void process_failed(const std::string& name);

void report_busy() {
    State& s = state();
    if (s.busy_until == 0 || s.webview == nullptr)
        return;
    if (::GetTickCount64() >= s.busy_until) {
        end_busy("answers again");
        return;
    }
    process_failed("unresponsive");
    ::SetTimer(nullptr, 0, busy_report_ms, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        report_busy();
    });
}

// "busy MS": the page runs a script for MS ms. Its end is seen at the next
// report, as the engine's own check would see it.
void start_busy(ULONGLONG ms) {
    State& s = state();
    s.busy_until = ::GetTickCount64() + ms;
    log("page busy for " + std::to_string(ms) + " ms");
    report_busy();
    // The end itself, not only at the next report.
    ::SetTimer(nullptr, 0, static_cast<UINT>(ms), [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        if (state().busy_until != 0 && ::GetTickCount64() >= state().busy_until)
            end_busy("answers again");
    });
}

Registered& event(const char* name) {
    Registered& r = state().events[name];
    r.name = name;
    return r;
}

void replay_next();

// Whether a filter covers `uri` for a request of this resource context and
// source kind.
bool filtered(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
              fake_webview2::RequestSource source) {
    for (const auto& f : state().filters)
        if (fake_webview2::filter_covers(f, uri, context, source))
            return true;
    return false;
}

struct SourceChangedArgs : Object {
    BOOL new_document = TRUE;
};

const ICoreWebView2SourceChangedEventArgsVtbl* source_changed_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2SourceChangedEventArgsVtbl>();
        t.get_IsNewDocument = [](ICoreWebView2SourceChangedEventArgs* This, BOOL* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = self<SourceChangedArgs>(This)->new_document;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

struct DomLoadedArgs : Object {
    UINT64 id = 0;
};

const ICoreWebView2DOMContentLoadedEventArgsVtbl* dom_loaded_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2DOMContentLoadedEventArgsVtbl>();
        t.get_NavigationId = [](ICoreWebView2DOMContentLoadedEventArgs* This,
                                UINT64* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = self<DomLoadedArgs>(This)->id;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// SourceChanged comes only when the Source did change: not for a reload,
// nor for a pushState to the address the page has already. A move inside
// the document (pushState, replaceState, a fragment) says so with
// IsNewDocument FALSE.
void raise_source_changed(bool new_document) {
    auto* top = reinterpret_cast<ICoreWebView2*>(state().webview);
    auto* a = create<SourceChangedArgs>(source_changed_vtbl(), "SourceChangedEventArgs",
                                        {&IID_ICoreWebView2SourceChangedEventArgs});
    a->new_document = new_document ? TRUE : FALSE;
    auto* args = iface<SourceChangedArgs, ICoreWebView2SourceChangedEventArgs>(a);
    raise<ICoreWebView2SourceChangedEventHandler>(event("SourceChanged"), top, args);
    release_if(args);
}

void raise_history_changed() {
    raise<ICoreWebView2HistoryChangedEventHandler>(
        event("HistoryChanged"), reinterpret_cast<ICoreWebView2*>(state().webview),
        static_cast<IUnknown*>(nullptr));
}

void raise_dom_content_loaded(UINT64 id) {
    auto* a = create<DomLoadedArgs>(dom_loaded_vtbl(), "DOMContentLoadedEventArgs",
                                    {&IID_ICoreWebView2DOMContentLoadedEventArgs});
    a->id = id;
    auto* args = iface<DomLoadedArgs, ICoreWebView2DOMContentLoadedEventArgs>(a);
    raise<ICoreWebView2DOMContentLoadedEventHandler>(
        event("DOMContentLoaded"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    release_if(args);
}

// The events of a commit, in the engine's documented order: SourceChanged
// (when the address changed), ContentLoading, HistoryChanged (when the
// session history did). The Source has changed before any is raised.
void raise_commit_events(UINT64 id = 0, bool error_page = false, bool source_changed = true,
                         bool history_changed = true) {
    auto* top = reinterpret_cast<ICoreWebView2*>(state().webview);
    if (source_changed)
        raise_source_changed(true);
    ContentLoadingArgs* cl = make_content_loading(id, error_page);
    auto* cl_args = iface<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs>(cl);
    raise<ICoreWebView2ContentLoadingEventHandler>(event("ContentLoading"), top, cl_args);
    release_if(cl_args);
    if (history_changed)
        raise_history_changed();
}

// A new history entry for the top document `doc` at `uri`: the entries
// after the current one go.
void push_history(const std::string& uri, std::uint64_t doc) {
    State& s = state();
    if (!s.history.empty()) {
        s.history.resize(s.history_at + 1);
        s.history_documents.resize(s.history_at + 1);
    }
    s.history.push_back(uri);
    s.history_documents.push_back(doc);
    s.history_at = s.history.size() - 1;
}

void commit(const std::string& uri, UINT64 id = 0, bool error_page = false,
            bool history_changed = true) {
    State& s = state();
    const bool source_changed = uri != s.top_source;
    s.top_source = uri;
    s.has_document = true;
    // The history entry the navigation went to holds this new document.
    ++s.document;
    if (s.history_at < s.history_documents.size())
        s.history_documents[s.history_at] = s.document;
    // A new document, which has started no download yet.
    s.automatic_downloads = 0;
    s.automatic_downloads_denied = false;
    log(std::string(error_page ? "commit error page " : "commit ") + uri);
    raise_commit_events(id, error_page, source_changed, history_changed);
    if (s.paused && (s.awaited.empty() || s.awaited == uri)) {
        s.paused = false;
        s.awaited.clear();
        if (s.stalled) {
            s.stalled = false;
            later(replay_next);
        }
    }
}

void navigation_completed(UINT64 id, const std::string& uri, bool success,
                          COREWEBVIEW2_WEB_ERROR_STATUS status) {
    const bool cancelled = !success && status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
    log(std::string("navigation completed ") +
        (success     ? ""
         : cancelled ? "cancelled "
                     : "failed " + std::to_string(static_cast<int>(status)) + " ") +
        uri);
    auto* a = create<CompletedArgs>(completed_vtbl(), "NavigationCompletedEventArgs",
                                    {&IID_ICoreWebView2NavigationCompletedEventArgs});
    a->id = id;
    a->success = success ? TRUE : FALSE;
    a->status = status;
    auto* args = iface<CompletedArgs, ICoreWebView2NavigationCompletedEventArgs>(a);
    raise<ICoreWebView2NavigationCompletedEventHandler>(
        event("NavigationCompleted"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    release_if(args);
}

void browser_exit_if_done();

// The network sends what a page handed it on its way out, a little later.
void send_beacon(const std::string& uri) {
    state().in_flight.push_back(uri);
    ::SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        State& s = state();
        if (s.in_flight.empty())
            return;
        log("beacon arrived " + s.in_flight.front());
        s.in_flight.pop_front();
        browser_exit_if_done();
    });
}

// The top document is left: its unload handler runs and hands its beacons
// over; what belonged to it goes.
void unload_document() {
    State& s = state();
    if (!s.has_document)
        return; // the initial about:blank has nothing to unload
    log("unload " + s.top_source);
    for (const auto& uri : s.unload_beacons)
        send_beacon(uri);
    s.unload_beacons.clear();
    s.guard = s.gesture = false;
}

void open_script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::string& uri,
                        const std::string& message, const std::string& default_text,
                        std::function<void(bool accepted, const std::string& result)> then);

// The top document's beforeunload, as the engine runs it before leaving
// the document: `then(false)` when the page stays. With the engine's own
// dialogs off, the host is asked through ScriptDialogOpening (kind
// BEFOREUNLOAD, no message) and the navigation waits for its answer; not
// accepting it is staying.
void before_unload(std::function<void(bool leave)> then) {
    State& s = state();
    if (!s.guard)
        return then(true);
    if (!s.gesture) {
        // Browsers show the dialog only once the user has used the page.
        log("beforeunload: no dialog without a user gesture");
        return then(true);
    }
    if (s.default_dialogs) {
        log(std::string("beforeunload dialog: ") + (s.answer_stay ? "stay" : "leave"));
        return then(!s.answer_stay);
    }
    open_script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, s.top_source, "", "",
                       [then = std::move(then)](bool accepted, const std::string&) {
                           log(std::string("beforeunload host answer: ") +
                               (accepted ? "leave" : "stay"));
                           then(accepted);
                       });
}

void finish_navigation(const std::string& uri, COREWEBVIEW2_NAVIGATION_KIND kind,
                       std::size_t history_to, UINT64 id);

// A navigation of the top document, as Navigate, Reload, the page or the
// session history starts it: NavigationStarting (which may cancel it), then
// the commit, then NavigationCompleted. `history_to`: the history entry a
// BACK_OR_FORWARD move goes to.
void request_resource(const std::string& uri, fake_webview2::RequestSource source,
                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, const std::string& method,
                      std::size_t body);

// `form_bytes`: a form's submission, posting that many bytes; its document
// is requested (and so reaches the host's filter) once the navigation has
// started.
void start_navigation(const std::string& uri,
                      COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT,
                      std::size_t history_to = 0, std::optional<std::size_t> form_bytes = {}) {
    State& s = state();
    if (s.webview == nullptr || reinterpret_cast<Object*>(s.webview)->dead)
        return;
    NavigationArgs* a = make_navigation_args(uri, kind);
    auto* args = iface<NavigationArgs, ICoreWebView2NavigationStartingEventArgs>(a);
    const UINT64 id = state().next_navigation++;
    a->id = id;
    raise<ICoreWebView2NavigationStartingEventHandler>(
        event("NavigationStarting"), reinterpret_cast<ICoreWebView2*>(s.webview), args);
    const bool cancelled = a->cancel != FALSE;
    release_if(args);
    if (cancelled) {
        // The page, its Source and the session history stay as they were.
        log("navigation cancelled " + uri);
        navigation_completed(id, uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        return;
    }
    // One still waiting for its server is replaced by this one: in the
    // engine's documented order, this one's NavigationStarting, then the
    // other's NavigationCompleted (OPERATION_CANCELED), then the rest of
    // this one. The replaced one never commits.
    if (s.pending) {
        const State::Pending old = *s.pending;
        s.pending.reset();
        log("navigation superseded " + old.uri);
        navigation_completed(old.id, old.uri, false,
                             COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    }
    before_unload([uri, kind, history_to, id, form_bytes](bool leave) {
        State& s = state();
        if (!leave) {
            log("navigation cancelled by the page " + uri);
            navigation_completed(id, uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return;
        }
        if (s.webview == nullptr || reinterpret_cast<Object*>(s.webview)->dead)
            return;
        if (form_bytes)
            request_resource(uri, fake_webview2::RequestSource::document,
                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, "POST", *form_bytes);
        if (!s.slow.empty() && uri.rfind(s.slow, 0) == 0) {
            // The old document stays, and so does the Source, until the
            // server answers ("respond").
            log("waiting for the server at " + uri);
            s.pending = State::Pending{uri, kind, history_to, id};
            return;
        }
        finish_navigation(uri, kind, history_to, id);
    });
}

// The old document agreed to go: it unloads, the new one commits.
void finish_navigation(const std::string& uri, COREWEBVIEW2_NAVIGATION_KIND kind,
                       std::size_t history_to, UINT64 id) {
    State& s = state();
    unload_document();
    if (kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD)
        s.history_at = history_to;
    else if (kind == COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT)
        push_history(uri, 0); // its document is the commit's
    // Nothing listens (or no name resolves) where the scenario says so: the
    // engine shows its own error page for the address, and the navigation
    // ends unsuccessful with the reason.
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failure;
    for (const auto& [prefix, status] : s.failing)
        if (uri.rfind(prefix, 0) == 0)
            failure = status;
    // A reload leaves the session history as it was.
    commit(uri, id, failure.has_value(), kind != COREWEBVIEW2_NAVIGATION_KIND_RELOAD);
    if (failure) {
        navigation_completed(id, uri, false, *failure);
    } else {
        raise_dom_content_loaded(id);
        navigation_completed(id, uri, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    }
}

// "push-state URI", "replace-state URI", "fragment URI": the top document
// moves within itself. The Source changes, with SourceChanged saying
// IsNewDocument FALSE, and the history with HistoryChanged; no
// NavigationStarting, ContentLoading or NavigationCompleted, and the
// document (its scripts, its bridge) stays.
void move_within_document(const std::string& how, const std::string& uri) {
    State& s = state();
    log("same document " + how + " " + uri);
    const bool changed = uri != s.top_source;
    if (how == "replace-state" && !s.history.empty())
        s.history[s.history_at] = uri;
    else
        push_history(uri, s.document);
    s.top_source = uri;
    if (changed)
        raise_source_changed(false);
    raise_history_changed();
}

// "back" / "forward": to the neighbouring entry of the session history.
void move_in_history(int step) {
    State& s = state();
    const bool can =
        step < 0 ? s.history_at > 0 && !s.history.empty() : s.history_at + 1 < s.history.size();
    if (!can) {
        log(std::string("history: nothing ") + (step < 0 ? "back" : "forward"));
        return;
    }
    const std::size_t to = step < 0 ? s.history_at - 1 : s.history_at + 1;
    log(std::string("history ") + (step < 0 ? "back" : "forward") + " to " + s.history[to]);
    if (to < s.history_documents.size() && s.history_documents[to] == s.document) {
        // An entry of the document itself (a pushState, a fragment): the
        // page's popstate, a move within the document.
        log("same document history " + s.history[to]);
        const bool changed = s.history[to] != s.top_source;
        s.history_at = to;
        s.top_source = s.history[to];
        if (changed)
            raise_source_changed(false);
        raise_history_changed();
        return;
    }
    start_navigation(s.history[to], COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD, to);
}

const ICoreWebView2_22Vtbl* webview_vtbl() {
#define WF_FAKE_EVENT(NAME, HANDLER)                                                               \
    t.add_##NAME = [](ICoreWebView2_22* This, HANDLER* h,                                          \
                      EventRegistrationToken* token) -> HRESULT {                                  \
        WF_FAKE_CALL(This, "add_" #NAME);                                                          \
        log("add_" #NAME);                                                                         \
        return add_handler(event(#NAME), h, token);                                                \
    };                                                                                             \
    t.remove_##NAME = [](ICoreWebView2_22* This, EventRegistrationToken token) -> HRESULT {        \
        WF_FAKE_ON_UI_THREAD("remove_" #NAME);                                                     \
        WF_FAKE_NOT_CLOSED(This, "remove_" #NAME);                                                 \
        return remove_handler(event(#NAME), token);                                                \
    };
    static const auto v = [] {
        auto t = base_table<ICoreWebView2_22Vtbl>();
        t.get_Settings = [](ICoreWebView2_22* This, ICoreWebView2Settings** out) -> HRESULT {
            WF_FAKE_CALL(This, "get_Settings");
            std::vector<const IID*> iids{&IID_ICoreWebView2Settings};
            if (!old_runtime()) {
                iids.push_back(&IID_ICoreWebView2Settings2);
                iids.push_back(&IID_ICoreWebView2Settings3);
            }
            auto* s = create<Plain>(settings_vtbl(), "Settings", std::move(iids));
            *out = iface<Plain, ICoreWebView2Settings>(s);
            return S_OK;
        };
        t.OpenDevToolsWindow = [](ICoreWebView2_22* This) -> HRESULT {
            WF_FAKE_CALL(This, "OpenDevToolsWindow");
            // Documented to do nothing while the setting is off.
            log(state().devtools ? "OpenDevToolsWindow" : "OpenDevToolsWindow ignored: off");
            return S_OK;
        };
        t.Navigate = [](ICoreWebView2_22* This, LPCWSTR uri) -> HRESULT {
            WF_FAKE_CALL(This, "Navigate");
            // Until its completion has come, a script is not sure to be in
            // place for the document that a navigation loads.
            if (state().scripts_pending > 0)
                log("NAVIGATE WITH SCRIPTS PENDING");
            const std::string u = narrow(uri);
            log("Navigate " + u);
            end_busy("navigated away");
            const ULONGLONG now = ::GetTickCount64();
            if (state().first_navigate == 0)
                state().first_navigate = now;
            log("navigate-after " + std::to_string(now - state().first_navigate) + " ms " + u);
            // The Source stays the old document's until the new one commits.
            later([u] { start_navigation(u); });
            if (!state().navigated) {
                state().navigated = true;
                later(replay_next);
            }
            return S_OK;
        };
        t.Reload = [](ICoreWebView2_22* This) -> HRESULT {
            WF_FAKE_CALL(This, "Reload");
            log("Reload " + state().top_source);
            end_busy("reloaded");
            later(
                [] { start_navigation(state().top_source, COREWEBVIEW2_NAVIGATION_KIND_RELOAD); });
            return S_OK;
        };
        t.AddScriptToExecuteOnDocumentCreated =
            [](ICoreWebView2_22* This, LPCWSTR script,
               ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) -> HRESULT {
            WF_FAKE_CALL(This, "AddScriptToExecuteOnDocumentCreated");
            log("AddScriptToExecuteOnDocumentCreated " + escape(narrow(script)));
            done->lpVtbl->AddRef(done);
            ++state().scripts_pending;
            later([done] {
                --state().scripts_pending;
                guarded("AddScriptToExecuteOnDocumentCreated completion",
                        [&] { done->lpVtbl->Invoke(done, S_OK, L"script-id"); });
                release_if(done);
            });
            return S_OK;
        };
        t.AddWebResourceRequestedFilter = [](ICoreWebView2_22* This, LPCWSTR uri,
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
            WF_FAKE_CALL(This, "AddWebResourceRequestedFilter");
            log("AddWebResourceRequestedFilter " + narrow(uri) + " " +
                std::to_string(static_cast<int>(context)));
            state().filters.push_back({narrow(uri), context, false, 0});
            return S_OK;
        };
        t.AddWebResourceRequestedFilterWithRequestSourceKinds =
            [](ICoreWebView2_22* This, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
               COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) -> HRESULT {
            WF_FAKE_CALL(This, "AddWebResourceRequestedFilterWithRequestSourceKinds");
            char k[16];
            std::snprintf(k, sizeof k, "0x%x", static_cast<unsigned>(kinds));
            log("AddWebResourceRequestedFilterWithRequestSourceKinds " + narrow(uri) + " " +
                std::to_string(static_cast<int>(context)) + " " + k);
            state().filters.push_back({narrow(uri), context, true, static_cast<UINT32>(kinds)});
            return S_OK;
        };
        t.PostWebMessageAsJson = [](ICoreWebView2_22* This, LPCWSTR json) -> HRESULT {
            WF_FAKE_CALL(This, "PostWebMessageAsJson");
            log("PostWebMessageAsJson top " + escape(narrow(json)));
            host_posted(narrow(json));
            return S_OK;
        };
        t.PostWebMessageAsString = [](ICoreWebView2_22* This, LPCWSTR text) -> HRESULT {
            WF_FAKE_CALL(This, "PostWebMessageAsString");
            log("PostWebMessageAsString top " + escape(narrow(text)));
            host_posted(narrow(text));
            return S_OK;
        };
        t.get_ContainsFullScreenElement = [](ICoreWebView2_22* This, BOOL* out) -> HRESULT {
            WF_FAKE_CALL(This, "get_ContainsFullScreenElement");
            *out = state().fullscreen;
            return S_OK;
        };
        t.get_Source = [](ICoreWebView2_22* This, LPWSTR* out) -> HRESULT {
            WF_FAKE_CALL(This, "get_Source");
            *out = co_string(state().top_source);
            return S_OK;
        };
        t.ExecuteScript = [](ICoreWebView2_22* This, LPCWSTR script,
                             ICoreWebView2ExecuteScriptCompletedHandler* done) -> HRESULT {
            WF_FAKE_CALL(This, "ExecuteScript");
            log("ExecuteScript " + state().top_source + " " + escape(narrow(script)));
            if (done == nullptr)
                return S_OK;
            done->lpVtbl->AddRef(done);
            auto complete = [done] {
                // A script without a value of its own gives JSON null.
                guarded("ExecuteScript completion",
                        [&] { done->lpVtbl->Invoke(done, S_OK, L"null"); });
                log("script completed");
                release_if(done);
            };
            // A busy renderer runs it once it is free.
            if (state().busy_until != 0)
                state().after_busy.emplace_back(std::move(complete));
            else
                later(std::move(complete));
            return S_OK;
        };
        WF_FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
        WF_FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
        WF_FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
        WF_FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
        WF_FAKE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
        WF_FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
        WF_FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
        WF_FAKE_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
        WF_FAKE_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
        WF_FAKE_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
        WF_FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
        WF_FAKE_EVENT(ContainsFullScreenElementChanged,
                      ICoreWebView2ContainsFullScreenElementChangedEventHandler)
        WF_FAKE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
        WF_FAKE_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)
        WF_FAKE_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
        WF_FAKE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
        WF_FAKE_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
        return t;
    }();
#undef WF_FAKE_EVENT
    return &v;
}

// --------------------------------------------------------------- controller

struct Controller : Object {
    WebView* webview = nullptr;
    COREWEBVIEW2_COLOR background{255, 255, 255, 255}; // the engine's white
    Registered keys;
};

const ICoreWebView2Controller4Vtbl* controller_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2Controller4Vtbl>();
        t.get_CoreWebView2 = [](ICoreWebView2Controller4* This, ICoreWebView2** out) -> HRESULT {
            WF_FAKE_CALL(This, "get_CoreWebView2");
            WebView* w = self<Controller>(This)->webview;
            ++w->refs;
            *out = iface<WebView, ICoreWebView2>(w);
            return S_OK;
        };
        t.put_Bounds = [](ICoreWebView2Controller4* This, RECT r) -> HRESULT {
            WF_FAKE_CALL(This, "put_Bounds");
            log("put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                std::to_string(r.right) + " " + std::to_string(r.bottom));
            state().bounds = r;
            return S_OK;
        };
        t.get_Bounds = [](ICoreWebView2Controller4* This, RECT* out) -> HRESULT {
            WF_FAKE_CALL(This, "get_Bounds");
            if (out == nullptr)
                return E_POINTER;
            *out = state().bounds;
            return S_OK;
        };
        t.put_IsVisible = [](ICoreWebView2Controller4* This, BOOL visible) -> HRESULT {
            WF_FAKE_CALL(This, "put_IsVisible");
            log(std::string("put_IsVisible ") + (visible ? "1" : "0"));
            return S_OK;
        };
        t.MoveFocus = [](ICoreWebView2Controller4* This,
                         COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
            WF_FAKE_CALL(This, "MoveFocus");
            log("MoveFocus " + std::to_string(static_cast<int>(reason)));
            return S_OK;
        };
        t.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller4* This) -> HRESULT {
            WF_FAKE_CALL(This, "NotifyParentWindowPositionChanged");
            log("NotifyParentWindowPositionChanged");
            return S_OK;
        };
        t.Close = [](ICoreWebView2Controller4* This) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("Close");
            if (reinterpret_cast<Object*>(This)->dead) {
                // Its browser process is gone already: this ends nothing of
                // the one a new environment started.
                log("Close of a dead controller");
                return S_OK;
            }
            log("Close");
            // The controller, its web view and the web view's frames are
            // done with: documented to fail every call from now on.
            Controller* closing = self<Controller>(This);
            closing->closed = true;
            if (closing->webview != nullptr)
                closing->webview->closed = true;
            for (auto& [name, f] : frames())
                f->closed = true;
            State& st = state();
            if (!st.controller_closed) {
                // Torn down at once: no beforeunload, no unload.
                st.controller_closed = true;
                for (const auto& uri : st.unload_beacons)
                    log("BEACON NEVER SENT " + uri);
                st.unload_beacons.clear();
                later(browser_exit_if_done);
            }
            return S_OK;
        };
        // As documented for ICoreWebView2Controller2: opaque colours and full
        // transparency only, anything else is refused.
        t.put_DefaultBackgroundColor = [](ICoreWebView2Controller4* This,
                                          COREWEBVIEW2_COLOR c) -> HRESULT {
            WF_FAKE_CALL(This, "put_DefaultBackgroundColor");
            log("put_DefaultBackgroundColor " + std::to_string(c.A) + " " + std::to_string(c.R) +
                " " + std::to_string(c.G) + " " + std::to_string(c.B));
            if (c.A != 0 && c.A != 255)
                return E_INVALIDARG;
            self<Controller>(This)->background = c;
            return S_OK;
        };
        t.get_DefaultBackgroundColor = [](ICoreWebView2Controller4* This,
                                          COREWEBVIEW2_COLOR* out) -> HRESULT {
            WF_FAKE_CALL(This, "get_DefaultBackgroundColor");
            if (out == nullptr)
                return E_POINTER;
            *out = self<Controller>(This)->background;
            return S_OK;
        };
        t.put_AllowExternalDrop = [](ICoreWebView2Controller4* This, BOOL allow) -> HRESULT {
            WF_FAKE_CALL(This, "put_AllowExternalDrop");
            log(std::string("put_AllowExternalDrop ") + (allow ? "1" : "0"));
            state().external_drop = allow != FALSE;
            return S_OK;
        };
        t.add_AcceleratorKeyPressed = [](ICoreWebView2Controller4* This,
                                         ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                         EventRegistrationToken* token) -> HRESULT {
            WF_FAKE_CALL(This, "add_AcceleratorKeyPressed");
            log("add_AcceleratorKeyPressed");
            Controller* c = self<Controller>(This);
            c->keys.name = "AcceleratorKeyPressed";
            return add_handler(c->keys, h, token);
        };
        t.remove_AcceleratorKeyPressed = [](ICoreWebView2Controller4* This,
                                            EventRegistrationToken token) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("remove_AcceleratorKeyPressed");
            WF_FAKE_NOT_CLOSED(This, "remove_AcceleratorKeyPressed");
            return remove_handler(self<Controller>(This)->keys, token);
        };
        return t;
    }();
    return &v;
}

// -------------------------------------------------------------- environment

struct ExitArgs : Object {};

const ICoreWebView2BrowserProcessExitedEventArgsVtbl* exit_args_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2BrowserProcessExitedEventArgsVtbl>();
        t.get_BrowserProcessExitKind = [](ICoreWebView2BrowserProcessExitedEventArgs*,
                                          COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out) -> HRESULT {
            *out = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
            return S_OK;
        };
        t.get_BrowserProcessId = [](ICoreWebView2BrowserProcessExitedEventArgs*,
                                    UINT32* out) -> HRESULT {
            *out = 4242;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// Who listens for the end of the engine's processes, and the environment
// they listen on (kept alive while a handler is registered).
Registered& exit_listeners() {
    static Registered r{{}, "BrowserProcessExited"};
    return r;
}
Object* exit_environment = nullptr;

// Once the controller is closed and the network has sent what it held, the
// browser process and its children end.
void browser_exit_if_done() {
    State& s = state();
    if (!s.controller_closed || !s.in_flight.empty() || s.exit_reported)
        return;
    s.exit_reported = true;
    log("browser process exited");
    if (exit_environment == nullptr)
        return;
    auto* a = create<ExitArgs>(exit_args_vtbl(), "BrowserProcessExitedEventArgs",
                               {&IID_ICoreWebView2BrowserProcessExitedEventArgs});
    auto* args = iface<ExitArgs, ICoreWebView2BrowserProcessExitedEventArgs>(a);
    raise<ICoreWebView2BrowserProcessExitedEventHandler>(
        exit_listeners(), iface<Object, ICoreWebView2Environment>(exit_environment), args);
    release_if(args);
}

// A web view made after another one starts as any new web view does.
void fresh_web_view() {
    State& s = state();
    const State blank;
    s.top_source = blank.top_source;
    s.history.clear();
    s.history_at = 0;
    s.fullscreen = false;
    s.filters.clear();
    s.external_drop = blank.external_drop;
    s.devtools = blank.devtools;
    s.bounds = blank.bounds;
    s.default_dialogs = blank.default_dialogs;
    s.browser_keys = blank.browser_keys;
    s.zoom_control = blank.zoom_control;
    s.context_menus = blank.context_menus;
    s.guard = s.gesture = false;
    s.unload_beacons.clear();
    // What the dead renderer was to run never completes.
    s.busy_until = 0;
    s.after_busy.clear();
    s.automatic_downloads = 0;
    s.automatic_downloads_denied = false;
}

// The listeners of a browser process that has ended, and the environment
// they were registered on.
void forget_exit_listeners() {
    for (auto& [token, h] : exit_listeners().handlers)
        release_if(h);
    exit_listeners().handlers.clear();
    if (exit_environment != nullptr)
        release_if(iface<Object, ICoreWebView2Environment>(exit_environment));
    exit_environment = nullptr;
}

const ICoreWebView2EnvironmentVtbl* environment_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2EnvironmentVtbl>();
        t.CreateCoreWebView2Controller =
            [](ICoreWebView2Environment* This, HWND parent,
               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
            WF_FAKE_CALL(This, "CreateCoreWebView2Controller");
            log(std::string("CreateCoreWebView2Controller ") +
                (::IsWindow(parent) ? "window" : "no-window"));
            if (!::IsWindow(parent))
                return E_INVALIDARG;
            state().parent = parent;
            done->lpVtbl->AddRef(done);
            if (state().controller_failures > 0) {
                --state().controller_failures;
                const HRESULT hr = state().controller_failure;
                later([done, hr] {
                    char text[64];
                    std::snprintf(text, sizeof text, "controller creation failed 0x%08lX",
                                  static_cast<unsigned long>(hr));
                    log(text);
                    guarded("CreateCoreWebView2Controller completion",
                            [&] { done->lpVtbl->Invoke(done, hr, nullptr); });
                    release_if(done);
                });
                return S_OK;
            }
            later([done] {
                std::vector<const IID*> wv{&IID_ICoreWebView2, &IID_ICoreWebView2_2,
                                           &IID_ICoreWebView2_3};
                std::vector<const IID*> ctl{&IID_ICoreWebView2Controller,
                                            &IID_ICoreWebView2Controller2,
                                            &IID_ICoreWebView2Controller3};
                if (!old_runtime()) {
                    for (const IID* iid :
                         {&IID_ICoreWebView2_4, &IID_ICoreWebView2_5, &IID_ICoreWebView2_6,
                          &IID_ICoreWebView2_7, &IID_ICoreWebView2_8, &IID_ICoreWebView2_9,
                          &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                          &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15,
                          &IID_ICoreWebView2_16, &IID_ICoreWebView2_17, &IID_ICoreWebView2_18,
                          &IID_ICoreWebView2_19, &IID_ICoreWebView2_20, &IID_ICoreWebView2_21,
                          &IID_ICoreWebView2_22})
                        wv.push_back(iid);
                    ctl.push_back(&IID_ICoreWebView2Controller4);
                }
                if (state().controllers_created > 0)
                    fresh_web_view();
                auto* w = create<WebView>(webview_vtbl(), "WebView", std::move(wv));
                state().webview = iface<WebView, ICoreWebView2_22>(w);
                // A new web view (after a browser process exit, too) holds
                // the initial about:blank and a history of its own.
                state().top_source = "about:blank";
                state().has_document = false;
                state().history.clear();
                state().history_documents.clear();
                state().history_at = 0;
                state().pending.reset();
                auto* c = create<Controller>(controller_vtbl(), "Controller", std::move(ctl));
                c->webview = w; // the state holds the web view's reference
                state().controller = c;
                ++state().controllers_created;
                log("controller created " + std::to_string(state().controllers_created));
                guarded("CreateCoreWebView2Controller completion", [&] {
                    done->lpVtbl->Invoke(done, S_OK, iface<Controller, ICoreWebView2Controller>(c));
                });
                release_if(iface<Controller, ICoreWebView2Controller>(c));
                release_if(done);
            });
            return S_OK;
        };
        t.CreateWebResourceResponse = [](ICoreWebView2Environment* This, IStream* content,
                                         int status, LPCWSTR reason, LPCWSTR headers,
                                         ICoreWebView2WebResourceResponse** out) -> HRESULT {
            WF_FAKE_CALL(This, "CreateWebResourceResponse");
            auto* r = create<Response>(response_vtbl(), "WebResourceResponse",
                                       {&IID_ICoreWebView2WebResourceResponse});
            r->status = status;
            r->reason = narrow(reason);
            r->headers = narrow(headers);
            // Read later, on another thread, as the engine does.
            r->content = content;
            if (content != nullptr)
                content->lpVtbl->AddRef(content);
            *out = iface<Response, ICoreWebView2WebResourceResponse>(r);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// ICoreWebView2Environment5: the same table, then the later interfaces'
// methods, of which only the browser process's exit is ours.
const ICoreWebView2Environment5Vtbl* environment5_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2Environment5Vtbl>();
        std::memcpy(static_cast<void*>(&t), environment_vtbl(),
                    sizeof(ICoreWebView2EnvironmentVtbl));
        t.add_BrowserProcessExited = [](ICoreWebView2Environment5* This,
                                        ICoreWebView2BrowserProcessExitedEventHandler* h,
                                        EventRegistrationToken* token) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("add_BrowserProcessExited");
            log("add_BrowserProcessExited");
            if (exit_environment == nullptr) {
                exit_environment = reinterpret_cast<Object*>(This);
                ++exit_environment->refs;
            }
            return add_handler(exit_listeners(), h, token);
        };
        t.remove_BrowserProcessExited = [](ICoreWebView2Environment5*,
                                           EventRegistrationToken token) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("remove_BrowserProcessExited");
            return remove_handler(exit_listeners(), token);
        };
        return t;
    }();
    return &v;
}

// ------------------------------------------------------------------ replay

std::vector<std::string> words(const std::string& line, std::size_t count) {
    // The first count-1 words split at spaces; the last takes the rest.
    std::vector<std::string> out;
    std::size_t at = 0;
    while (out.size() + 1 < count) {
        const std::size_t space = line.find(' ', at);
        if (space == std::string::npos)
            break;
        out.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    out.push_back(at <= line.size() ? line.substr(at) : std::string());
    while (out.size() < count)
        out.emplace_back();
    return out;
}

// The command id of the item labelled `text` (before any tab and
// accelerator) in `menu` or its submenus; 0 when there is none.
UINT menu_item(HMENU menu, const std::wstring& text) {
    const int n = ::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        if (HMENU sub = ::GetSubMenu(menu, i)) {
            if (const UINT id = menu_item(sub, text))
                return id;
            continue;
        }
        wchar_t label[256] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), label, 256, MF_BYPOSITION);
        std::wstring shown(label);
        shown = shown.substr(0, shown.find(L'\t'));
        if (shown == text)
            return ::GetMenuItemID(menu, i);
    }
    return 0;
}

// A request that no handler answered goes out as the engine sends any:
// "*.localhost" resolves to 127.0.0.1, so an app-local one would reach
// whatever listens on port 80, under the start page's own origin.
void to_network(const std::string& uri, const char* why) {
    log("network " + uri + " " + why);
    std::string rest = uri.substr(uri.find("://") == std::string::npos ? 0 : uri.find("://") + 3);
    std::string host = rest.substr(0, rest.find_first_of("/:?#"));
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "wrenfold.localhost")
        fault("an app-local request went to the network: " + uri);
}

// The engine reads a response's stream on a thread of its own.
std::vector<unsigned char> read_off_thread(IStream* content) {
    std::vector<unsigned char> body;
    if (content == nullptr)
        return body;
    std::thread reader([&] {
        unsigned char chunk[65536];
        ULONG n = 0;
        while (SUCCEEDED(content->lpVtbl->Read(content, chunk, sizeof chunk, &n)) && n > 0)
            body.insert(body.end(), chunk, chunk + n);
    });
    reader.join();
    return body;
}

struct ProcessFailedArgs : Object {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
};

const ICoreWebView2ProcessFailedEventArgsVtbl* process_failed_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ProcessFailedEventArgsVtbl>();
        t.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* This,
                                     COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
            *out = self<ProcessFailedArgs>(This)->kind;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// "process-failed KIND": one of the engine's processes ended. A browser
// process exit closes the web view for good (its objects fail every call
// from then on, before the event is even raised); a render process exit
// leaves the engine's error page in place of the document.
void process_failed(const std::string& name) {
    static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds = {
        {"browser", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
        {"render", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
        {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
        {"frame-render", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
        {"utility", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
        {"sandbox-helper", COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED},
        {"gpu", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
        {"ppapi-plugin", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED},
        {"ppapi-broker", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED},
        {"unknown", COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED},
    };
    auto it = kinds.find(name);
    State& s = state();
    if (it == kinds.end() || s.webview == nullptr) {
        log("SCENARIO no such process kind or no web view: " + name);
        return;
    }
    auto* a = create<ProcessFailedArgs>(process_failed_vtbl(), "ProcessFailedEventArgs",
                                        {&IID_ICoreWebView2ProcessFailedEventArgs});
    a->kind = it->second;
    auto* args = iface<ProcessFailedArgs, ICoreWebView2ProcessFailedEventArgs>(a);
    auto* top = reinterpret_cast<ICoreWebView2*>(s.webview);
    log("process failed " + name);
    Registered handlers = s.events["ProcessFailed"];
    for (auto& [token, h] : handlers.handlers)
        h->lpVtbl->AddRef(h);
    if (it->second == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        reinterpret_cast<Object*>(s.webview)->dead = true;
        if (s.controller != nullptr)
            s.controller->dead = true;
        if (s.environment != nullptr)
            s.environment->dead = true;
        for (auto& [frame_name, f] : frames()) {
            f->dead = true;
            release_if(iface<Frame, ICoreWebView2Frame>(f));
        }
        frames().clear();
        // Its processes are gone: whoever listened for their end hears it
        // now, and never again from this environment.
        log("browser process failed");
        if (exit_environment != nullptr && !exit_listeners().handlers.empty()) {
            auto* ea = create<ExitArgs>(exit_args_vtbl(), "BrowserProcessExitedEventArgs",
                                        {&IID_ICoreWebView2BrowserProcessExitedEventArgs});
            auto* eargs = iface<ExitArgs, ICoreWebView2BrowserProcessExitedEventArgs>(ea);
            raise<ICoreWebView2BrowserProcessExitedEventHandler>(
                exit_listeners(), iface<Object, ICoreWebView2Environment>(exit_environment), eargs);
            release_if(eargs);
        }
        forget_exit_listeners();
        // Nothing of the dead web view is ever raised again.
        for (auto& [event_name, r] : s.events)
            for (auto& [token, h] : r.handlers)
                release_if(h);
        s.events.clear();
        s.paused = true;
    } else if (it->second == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
        // The page sends nothing more until it is loaded again.
        end_busy("exited");
        log("error page shown for " + s.top_source);
        s.paused = true;
    }
    handlers.name = "ProcessFailed";
    raise<ICoreWebView2ProcessFailedEventHandler>(handlers, top, args);
    for (auto& [token, h] : handlers.handlers)
        release_if(h);
    release_if(args);
}

// ----------------------------------------------------- permissions, downloads

// What a handler holds to answer later: the engine waits for Complete.
struct Deferral : Object {
    std::function<void()> done;
};

const ICoreWebView2DeferralVtbl* deferral_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2DeferralVtbl>();
        t.Complete = [](ICoreWebView2Deferral* This) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("Deferral.Complete");
            Deferral* d = self<Deferral>(This);
            if (!d->done)
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); // completed already
            auto done = std::move(d->done);
            d->done = nullptr;
            done();
            return S_OK;
        };
        return t;
    }();
    return &v;
}

ICoreWebView2Deferral* make_deferral(std::function<void()> done) {
    Deferral* d = create<Deferral>(deferral_vtbl(), "Deferral", {&IID_ICoreWebView2Deferral});
    d->done = std::move(done);
    return iface<Deferral, ICoreWebView2Deferral>(d);
}

// ------------------------------------------------------------ script dialogs

struct DialogArgs : Object {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    std::string uri, message, default_text, result;
    bool accepted = false, deferred = false, decided = false;
    std::function<void(bool, const std::string&)> then;
};

const char* dialog_kind_name(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
        return "alert";
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
        return "confirm";
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT:
        return "prompt";
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD:
        return "beforeunload";
    }
    return "?";
}

// What the page posted while its script waited for a dialog goes on now.
void release_held_by_dialog() {
    State& s = state();
    if (s.dialogs_open > 0)
        return;
    auto held = std::move(s.held_by_dialog);
    s.held_by_dialog.clear();
    for (auto& fn : held)
        later(std::move(fn));
}

// The page's script goes on: now, or once its dialog is answered.
void in_page(std::function<void()> fn) {
    State& s = state();
    if (s.dialogs_open > 0) {
        log("held: the page waits for its dialog");
        s.held_by_dialog.push_back(std::move(fn));
        return;
    }
    fn();
}

// The engine acts once the handlers have returned, or once the deferral one
// of them took completes: Accept made it OK, anything else is cancel.
void decide_dialog(DialogArgs* a) {
    a->decided = true;
    --state().dialogs_open;
    auto then = std::move(a->then);
    a->then = nullptr;
    // The page goes on later, from the engine's own turn, not inside the
    // host's call.
    if (then)
        later([then = std::move(then), accepted = a->accepted, result = a->result] {
            then(accepted, result);
        });
    release_held_by_dialog();
}

const ICoreWebView2ScriptDialogOpeningEventArgsVtbl* dialog_args_vtbl() {
    using Args = ICoreWebView2ScriptDialogOpeningEventArgs;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ScriptDialogOpeningEventArgsVtbl>();
        t.get_Uri = [](Args* This, LPWSTR* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ScriptDialogOpening get_Uri");
            *out = co_string(self<DialogArgs>(This)->uri);
            return S_OK;
        };
        t.get_Kind = [](Args* This, COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ScriptDialogOpening get_Kind");
            *out = self<DialogArgs>(This)->kind;
            return S_OK;
        };
        t.get_Message = [](Args* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<DialogArgs>(This)->message);
            return S_OK;
        };
        t.get_DefaultText = [](Args* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<DialogArgs>(This)->default_text);
            return S_OK;
        };
        t.get_ResultText = [](Args* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<DialogArgs>(This)->result);
            return S_OK;
        };
        t.put_ResultText = [](Args* This, LPCWSTR text) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ScriptDialogOpening put_ResultText");
            DialogArgs* a = self<DialogArgs>(This);
            if (a->decided) {
                fault("dialog result set after the dialog was decided");
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            }
            a->result = narrow(text);
            return S_OK;
        };
        t.Accept = [](Args* This) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ScriptDialogOpening Accept");
            DialogArgs* a = self<DialogArgs>(This);
            if (a->decided) {
                fault("dialog accepted after it was decided");
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            }
            a->accepted = true;
            return S_OK;
        };
        t.GetDeferral = [](Args* This, ICoreWebView2Deferral** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ScriptDialogOpening GetDeferral");
            DialogArgs* a = self<DialogArgs>(This);
            if (a->decided)
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            ++a->refs;
            a->deferred = true;
            *out = make_deferral([a] {
                decide_dialog(a);
                release_if(iface<DialogArgs, ICoreWebView2ScriptDialogOpeningEventArgs>(a));
            });
            return S_OK;
        };
        return t;
    }();
    return &v;
}

void open_script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::string& uri,
                        const std::string& message, const std::string& default_text,
                        std::function<void(bool accepted, const std::string& result)> then) {
    State& s = state();
    if (s.default_dialogs) {
        // The engine's own dialog, titled with the address; nobody answers
        // it here: dismissed.
        log(std::string("ENGINE DIALOG ") + dialog_kind_name(kind) + " " + uri + ": " + message);
        return then(false, "");
    }
    ++s.dialogs_open;
    auto* a = create<DialogArgs>(dialog_args_vtbl(), "ScriptDialogOpeningEventArgs",
                                 {&IID_ICoreWebView2ScriptDialogOpeningEventArgs});
    a->kind = kind;
    a->uri = uri;
    a->message = message;
    a->default_text = default_text;
    a->then = std::move(then);
    auto* args = iface<DialogArgs, ICoreWebView2ScriptDialogOpeningEventArgs>(a);
    log(std::string("ScriptDialogOpening ") + dialog_kind_name(kind) + " " + uri);
    ++a->refs; // held here: a deferral may be taken and completed at once
    raise<ICoreWebView2ScriptDialogOpeningEventHandler>(
        event("ScriptDialogOpening"), reinterpret_cast<ICoreWebView2*>(s.webview), args);
    if (!a->deferred && !a->decided)
        decide_dialog(a);
    release_if(args);
    release_if(args);
}

// "dialog KIND URI ...": alert/confirm MESSAGE, prompt DEFAULT MESSAGE.
void page_dialog(const std::string& line) {
    const auto w = words(line, 4);
    const std::string kind = w[1], uri = w[2];
    std::string message = w[3], default_text;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND k = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    if (kind == "confirm") {
        k = COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
    } else if (kind == "prompt") {
        k = COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT;
        const auto p = words(w[3], 2);
        default_text = p[0] == "-" ? "" : p[0];
        message = p[1];
    } else if (kind != "alert") {
        log("SCENARIO unknown dialog " + kind);
        return;
    }
    in_page([k, kind, uri, message, default_text] {
        open_script_dialog(k, uri, message, default_text,
                           [k, kind, uri](bool accepted, const std::string& result) {
                               std::string value = "";
                               if (k == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM)
                                   value = accepted ? " true" : " false";
                               else if (k == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT)
                                   value = accepted ? " \"" + result + "\"" : " null";
                               log(kind + " " + uri + " returned" + value);
                           });
    });
}

// Requests whose handler took a deferral and has not completed it yet.
int& permissions_pending() {
    static int n = 0;
    return n;
}

const std::map<std::string, COREWEBVIEW2_PERMISSION_KIND>& permission_kinds() {
    static const std::map<std::string, COREWEBVIEW2_PERMISSION_KIND> kinds{
        {"unknown-permission", COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION},
        {"microphone", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE},
        {"camera", COREWEBVIEW2_PERMISSION_KIND_CAMERA},
        {"geolocation", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION},
        {"notifications", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS},
        {"other-sensors", COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS},
        {"clipboard-read", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ},
        {"multiple-automatic-downloads", COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS},
        {"file-read-write", COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE},
        {"autoplay", COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY},
        {"local-fonts", COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS},
        {"midi-system-exclusive-messages",
         COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES},
        {"window-management", COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT},
    };
    return kinds;
}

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

// The engine acts on the state once the handlers have returned, or once
// the deferral one of them took completes.
void decide_permission(PermissionArgs* a) {
    a->decided = true;
    const std::string what = a->kind_name + " " + a->uri;
    switch (a->answer) {
    case COREWEBVIEW2_PERMISSION_STATE_ALLOW:
    case COREWEBVIEW2_PERMISSION_STATE_DENY:
        log("permission " + what +
            (a->answer == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? " allowed" : " denied") +
            (a->saves ? " (kept in the profile)" : ""));
        break;
    default:
        log("PERMISSION PROMPT " + what); // the engine asks the user
    }
    if (a->then)
        std::exchange(a->then, nullptr)(a->answer);
}

const ICoreWebView2PermissionRequestedEventArgs3Vtbl* permission_args_vtbl() {
    using Args = ICoreWebView2PermissionRequestedEventArgs3;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2PermissionRequestedEventArgs3Vtbl>();
        t.get_Uri = [](Args* This, LPWSTR* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("PermissionRequested get_Uri");
            *out = co_string(self<PermissionArgs>(This)->uri);
            return S_OK;
        };
        t.get_PermissionKind = [](Args* This, COREWEBVIEW2_PERMISSION_KIND* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("PermissionRequested get_PermissionKind");
            *out = self<PermissionArgs>(This)->kind;
            return S_OK;
        };
        t.get_IsUserInitiated = [](Args* This, BOOL* out) -> HRESULT {
            *out = self<PermissionArgs>(This)->user;
            return S_OK;
        };
        t.get_State = [](Args* This, COREWEBVIEW2_PERMISSION_STATE* out) -> HRESULT {
            *out = self<PermissionArgs>(This)->answer;
            return S_OK;
        };
        t.put_State = [](Args* This, COREWEBVIEW2_PERMISSION_STATE state) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("PermissionRequested put_State");
            PermissionArgs* a = self<PermissionArgs>(This);
            if (a->decided) {
                // The engine has acted on the request: the answer is lost.
                fault("permission state set after the request was decided: " + a->kind_name);
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            }
            a->answer = state;
            return S_OK;
        };
        t.GetDeferral = [](Args* This, ICoreWebView2Deferral** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("PermissionRequested GetDeferral");
            PermissionArgs* a = self<PermissionArgs>(This);
            ++a->refs;
            a->deferred = true;
            ++permissions_pending();
            *out = make_deferral([a] {
                --permissions_pending();
                decide_permission(a);
                release_if(iface<PermissionArgs, ICoreWebView2PermissionRequestedEventArgs>(a));
            });
            return S_OK;
        };
        t.get_Handled = [](Args* This, BOOL* out) -> HRESULT {
            *out = self<PermissionArgs>(This)->handled;
            return S_OK;
        };
        t.put_Handled = [](Args* This, BOOL value) -> HRESULT {
            self<PermissionArgs>(This)->handled = value != FALSE;
            return S_OK;
        };
        t.get_SavesInProfile = [](Args* This, BOOL* out) -> HRESULT {
            *out = self<PermissionArgs>(This)->saves;
            return S_OK;
        };
        t.put_SavesInProfile = [](Args* This, BOOL value) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("PermissionRequested put_SavesInProfile");
            self<PermissionArgs>(This)->saves = value != FALSE;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// Asks the host, as the engine does; `then` gets the answer once decided
// (DEFAULT: the user was put before the engine's prompt).
void ask_permission(const std::string& kind_name, COREWEBVIEW2_PERMISSION_KIND kind,
                    const std::string& uri, bool user,
                    std::function<void(COREWEBVIEW2_PERMISSION_STATE)> then);

// "permission KIND URI [user]"
void request_permission(const std::string& line) {
    const auto w = words(line, 4);
    auto kind = permission_kinds().find(w[1]);
    if (kind == permission_kinds().end() || w[2].empty()) {
        log("SCENARIO bad permission line " + line);
        return;
    }
    ask_permission(w[1], kind->second, w[2], w[3] == "user", nullptr);
}

void ask_permission(const std::string& kind_name, COREWEBVIEW2_PERMISSION_KIND kind,
                    const std::string& uri, bool user,
                    std::function<void(COREWEBVIEW2_PERMISSION_STATE)> then) {
    auto* a = create<PermissionArgs>(permission_args_vtbl(), "PermissionRequestedEventArgs",
                                     {&IID_ICoreWebView2PermissionRequestedEventArgs,
                                      &IID_ICoreWebView2PermissionRequestedEventArgs2,
                                      &IID_ICoreWebView2PermissionRequestedEventArgs3});
    a->kind_name = kind_name;
    a->kind = kind;
    a->uri = uri;
    a->user = user;
    a->then = std::move(then);
    auto* args = iface<PermissionArgs, ICoreWebView2PermissionRequestedEventArgs>(a);
    raise<ICoreWebView2PermissionRequestedEventHandler>(
        event("PermissionRequested"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    if (!a->deferred)
        decide_permission(a);
    release_if(args);
}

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

MenuItem::~MenuItem() {
    if (children != nullptr)
        release_if(iface<MenuItems, ICoreWebView2ContextMenuItemCollection>(children));
}

struct MenuArgs : Object {
    MenuItems* items = nullptr; // owned
    bool handled = false;
    ~MenuArgs() { release_if(iface<MenuItems, ICoreWebView2ContextMenuItemCollection>(items)); }
};

const ICoreWebView2ContextMenuItemCollectionVtbl* menu_items_vtbl();

const ICoreWebView2ContextMenuItemVtbl* menu_item_vtbl() {
    using I = ICoreWebView2ContextMenuItem;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ContextMenuItemVtbl>();
        t.get_Name = [](I* This, LPWSTR* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItem get_Name");
            *out = co_string(self<MenuItem>(This)->name);
            return S_OK;
        };
        t.get_Kind = [](I* This, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItem get_Kind");
            *out = self<MenuItem>(This)->kind;
            return S_OK;
        };
        // Null unless the item is a submenu, as documented.
        t.get_Children = [](I* This, ICoreWebView2ContextMenuItemCollection** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItem get_Children");
            MenuItems* children = self<MenuItem>(This)->children;
            *out = children != nullptr
                       ? iface<MenuItems, ICoreWebView2ContextMenuItemCollection>(children)
                       : nullptr;
            if (*out != nullptr)
                (*out)->lpVtbl->AddRef(*out);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

const ICoreWebView2ContextMenuItemCollectionVtbl* menu_items_vtbl() {
    using I = ICoreWebView2ContextMenuItemCollection;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ContextMenuItemCollectionVtbl>();
        t.get_Count = [](I* This, UINT32* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItemCollection get_Count");
            *out = static_cast<UINT32>(self<MenuItems>(This)->items.size());
            return S_OK;
        };
        t.GetValueAtIndex = [](I* This, UINT32 index,
                               ICoreWebView2ContextMenuItem** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItemCollection GetValueAtIndex");
            auto& items = self<MenuItems>(This)->items;
            if (index >= items.size())
                return E_INVALIDARG;
            *out = iface<MenuItem, ICoreWebView2ContextMenuItem>(items[index]);
            (*out)->lpVtbl->AddRef(*out);
            return S_OK;
        };
        t.RemoveValueAtIndex = [](I* This, UINT32 index) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuItemCollection RemoveValueAtIndex");
            auto& items = self<MenuItems>(This)->items;
            if (index >= items.size())
                return E_INVALIDARG;
            release_if(iface<MenuItem, ICoreWebView2ContextMenuItem>(items[index]));
            items.erase(items.begin() + index);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

const ICoreWebView2ContextMenuRequestedEventArgsVtbl* menu_args_vtbl() {
    using I = ICoreWebView2ContextMenuRequestedEventArgs;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ContextMenuRequestedEventArgsVtbl>();
        t.get_MenuItems = [](I* This, ICoreWebView2ContextMenuItemCollection** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("ContextMenuRequested get_MenuItems");
            *out = iface<MenuItems, ICoreWebView2ContextMenuItemCollection>(
                self<MenuArgs>(This)->items);
            (*out)->lpVtbl->AddRef(*out);
            return S_OK;
        };
        t.get_Handled = [](I* This, BOOL* out) -> HRESULT {
            *out = self<MenuArgs>(This)->handled;
            return S_OK;
        };
        t.put_Handled = [](I* This, BOOL value) -> HRESULT {
            self<MenuArgs>(This)->handled = value != FALSE;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// A menu from the engine's item names: "-" a separator, "name[a b]" a
// submenu of a and b.
MenuItems* make_menu(const std::vector<std::string>& names) {
    auto* menu = create<MenuItems>(menu_items_vtbl(), "ContextMenuItemCollection",
                                   {&IID_ICoreWebView2ContextMenuItemCollection});
    for (const auto& entry : names) {
        auto* item = create<MenuItem>(menu_item_vtbl(), "ContextMenuItem",
                                      {&IID_ICoreWebView2ContextMenuItem});
        const auto open = entry.find('[');
        if (entry == "-") {
            // The engine names its separators "other".
            item->name = "other";
            item->kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
        } else if (open != std::string::npos) {
            item->name = entry.substr(0, open);
            item->kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU;
            item->children = make_menu(words(entry.substr(open + 1, entry.size() - open - 2), 8));
            auto& children = item->children->items;
            while (!children.empty() && children.back()->name.empty()) {
                release_if(iface<MenuItem, ICoreWebView2ContextMenuItem>(children.back()));
                children.pop_back();
            }
        } else {
            item->name = entry;
        }
        menu->items.push_back(item);
    }
    return menu;
}

std::string menu_text(const MenuItems* menu) {
    std::string out;
    for (const MenuItem* item : menu->items) {
        if (!out.empty())
            out += ' ';
        if (item->kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR)
            out += '-';
        else
            out += item->name;
        if (item->children != nullptr)
            out += "[" + menu_text(item->children) + "]";
    }
    return out;
}

// What the engine offers where the user right-clicks (as the runtime lists
// its items by name); Inspect only while the developer tools are on.
std::vector<std::string> engine_menu(const std::string& place) {
    const std::vector<std::string> share{"-", "share", "-", "webSelect", "webCapture"};
    const std::vector<std::string> editing{
        "emoji",     "-",     "undo",
        "redo",      "-",     "cut",
        "copy",      "paste", "pasteAndMatchStyle",
        "selectAll", "-",     "writingDirection[default leftToRight rightToLeft]"};
    std::vector<std::string> out;
    if (place == "page") {
        out = {"back", "forward", "reload", "-", "saveAs", "print"};
        out.insert(out.end(), share.begin(), share.end());
    } else if (place == "link") {
        out = {"openLinkInNewWindow", "saveLinkAs", "copyLink"};
        out.insert(out.end(), share.begin(), share.end());
    } else if (place == "image") {
        out = {"saveImageAs", "copyImage", "copyImageLocation"};
        out.insert(out.end(), share.begin(), share.end());
    } else if (place == "selection") {
        out = {"copy", "copyLinkToHighlight", "print"};
        out.insert(out.end(), share.begin(), share.end());
    } else if (place == "editable") {
        out = editing;
    } else if (place == "misspelt") {
        // Every spelling item is named "spellCheck": the suggestions, then
        // "Add to dictionary".
        out = {"spellCheck", "spellCheck", "spellCheck", "-"};
        out.insert(out.end(), editing.begin(), editing.end());
    } else {
        return {};
    }
    if (state().devtools) {
        out.push_back("-");
        out.push_back("inspectElement");
    }
    return out;
}

// "context-menu PLACE"
void request_context_menu(const std::string& line) {
    const std::vector<std::string> names = engine_menu(words(line, 2)[1]);
    if (names.empty()) {
        log("SCENARIO bad context-menu line " + line);
        return;
    }
    if (!state().context_menus) {
        log("context menu off");
        return;
    }
    auto* a = create<MenuArgs>(menu_args_vtbl(), "ContextMenuRequestedEventArgs",
                               {&IID_ICoreWebView2ContextMenuRequestedEventArgs});
    a->items = make_menu(names);
    auto* args = iface<MenuArgs, ICoreWebView2ContextMenuRequestedEventArgs>(a);
    raise<ICoreWebView2ContextMenuRequestedEventHandler>(
        event("ContextMenuRequested"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    log(a->handled ? std::string("context menu handled")
                   : "context menu shows: " + menu_text(a->items));
    release_if(args);
}

std::wstring downloads_folder() {
    std::string dir = env(L"WF_FAKE_WEBVIEW2_DOWNLOADS");
    if (dir.empty())
        dir = env(L"USERPROFILE") + "\\Downloads";
    return widen(dir);
}

// The engine's own choice: the suggested name, else the address's last
// segment; "name (1).ext" and on while a file of that name is there.
std::wstring free_download_path(const std::string& uri, const std::string& suggested) {
    std::string name = suggested;
    if (name.empty()) {
        std::string path = uri.substr(0, uri.find_first_of("?#"));
        name = path.substr(path.find_last_of('/') + 1);
    }
    if (name.empty())
        name = "download";
    const std::wstring folder = downloads_folder();
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring wide = widen(name);
    const std::size_t dot = wide.find_last_of(L'.');
    const std::wstring stem = dot == std::wstring::npos || dot == 0 ? wide : wide.substr(0, dot);
    const std::wstring ext = dot == std::wstring::npos || dot == 0 ? L"" : wide.substr(dot);
    for (int n = 0; n < 100; ++n) {
        const std::wstring candidate =
            folder + L"\\" + (n == 0 ? wide : stem + L" (" + std::to_wstring(n) + L")" + ext);
        if (::GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES)
            return candidate;
    }
    return folder + L"\\" + wide;
}

struct DownloadOperation : Object {
    std::string uri, suggested;
    std::wstring path;
};

const ICoreWebView2DownloadOperationVtbl* download_operation_vtbl() {
    using Op = ICoreWebView2DownloadOperation;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2DownloadOperationVtbl>();
        t.get_Uri = [](Op* This, LPWSTR* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("DownloadOperation get_Uri");
            *out = co_string(self<DownloadOperation>(This)->uri);
            return S_OK;
        };
        t.get_ContentDisposition = [](Op* This, LPWSTR* out) -> HRESULT {
            const std::string& name = self<DownloadOperation>(This)->suggested;
            *out = co_string(name.empty() ? "" : "attachment; filename=\"" + name + "\"");
            return S_OK;
        };
        t.get_ResultFilePath = [](Op* This, LPWSTR* out) -> HRESULT {
            *out = co_string(narrow(self<DownloadOperation>(This)->path.c_str()));
            return S_OK;
        };
        t.get_State = [](Op*, COREWEBVIEW2_DOWNLOAD_STATE* out) -> HRESULT {
            *out = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

struct DownloadArgs : Object {
    DownloadOperation* operation = nullptr;
    bool cancel = false, handled = false, deferred = false;
};

void finish_download(DownloadArgs* a) {
    DownloadOperation* op = a->operation;
    if (a->cancel) {
        log("download cancelled " + op->uri);
        return;
    }
    HANDLE file = ::CreateFileW(op->path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        log("download failed " + op->uri + " " + narrow(op->path.c_str()));
        return;
    }
    const std::string body = "download of " + op->uri;
    DWORD written = 0;
    ::WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
    ::CloseHandle(file);
    log("download saved " + op->uri + " " + narrow(op->path.c_str()));
    if (!a->handled)
        log("download list shown"); // the engine's own
}

const ICoreWebView2DownloadStartingEventArgsVtbl* download_args_vtbl() {
    using Args = ICoreWebView2DownloadStartingEventArgs;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2DownloadStartingEventArgsVtbl>();
        t.get_DownloadOperation = [](Args* This, ICoreWebView2DownloadOperation** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("DownloadStarting get_DownloadOperation");
            DownloadOperation* op = self<DownloadArgs>(This)->operation;
            ++op->refs;
            *out = iface<DownloadOperation, ICoreWebView2DownloadOperation>(op);
            return S_OK;
        };
        t.get_Cancel = [](Args* This, BOOL* out) -> HRESULT {
            *out = self<DownloadArgs>(This)->cancel;
            return S_OK;
        };
        t.put_Cancel = [](Args* This, BOOL value) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("DownloadStarting put_Cancel");
            self<DownloadArgs>(This)->cancel = value != FALSE;
            return S_OK;
        };
        t.get_ResultFilePath = [](Args* This, LPWSTR* out) -> HRESULT {
            *out = co_string(narrow(self<DownloadArgs>(This)->operation->path.c_str()));
            return S_OK;
        };
        t.put_ResultFilePath = [](Args* This, LPCWSTR path) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("DownloadStarting put_ResultFilePath");
            self<DownloadArgs>(This)->operation->path = path != nullptr ? path : L"";
            return S_OK;
        };
        t.get_Handled = [](Args* This, BOOL* out) -> HRESULT {
            *out = self<DownloadArgs>(This)->handled;
            return S_OK;
        };
        t.put_Handled = [](Args* This, BOOL value) -> HRESULT {
            self<DownloadArgs>(This)->handled = value != FALSE;
            return S_OK;
        };
        t.GetDeferral = [](Args* This, ICoreWebView2Deferral** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("DownloadStarting GetDeferral");
            DownloadArgs* a = self<DownloadArgs>(This);
            ++a->refs;
            *out = make_deferral([a] {
                finish_download(a);
                release_if(iface<DownloadArgs, ICoreWebView2DownloadStartingEventArgs>(a));
            });
            a->deferred = true;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

void begin_download(const std::string& uri, const std::string& suggested);

// "download URI [NAME]": one the user started (a click on a link or a
// button); "auto-download URI [NAME]": one the page started by itself. As
// Chromium's download limiter does, a document's first download without a
// gesture goes ahead; for each later one the engine asks
// (MULTIPLE_AUTOMATIC_DOWNLOADS), and once refused, refuses the document's
// further ones without asking. A new document starts afresh.
void start_download(const std::string& line, bool user = true) {
    const auto w = words(line, 3);
    State& s = state();
    if (user || s.automatic_downloads++ == 0)
        return begin_download(w[1], w[2]);
    if (s.automatic_downloads_denied) {
        log("download blocked " + w[1]);
        return;
    }
    ask_permission("multiple-automatic-downloads",
                   COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, s.top_source, false,
                   [uri = w[1], name = w[2]](COREWEBVIEW2_PERMISSION_STATE answer) {
                       if (answer == COREWEBVIEW2_PERMISSION_STATE_ALLOW)
                           return begin_download(uri, name);
                       // Denied, or the prompt nobody answers: nothing is saved.
                       if (answer == COREWEBVIEW2_PERMISSION_STATE_DENY)
                           state().automatic_downloads_denied = true;
                       log("download blocked " + uri);
                   });
}

void begin_download(const std::string& uri, const std::string& suggested) {
    const std::vector<std::string> w{"download", uri, suggested};
    auto* op = create<DownloadOperation>(download_operation_vtbl(), "DownloadOperation",
                                         {&IID_ICoreWebView2DownloadOperation});
    op->uri = w[1];
    op->suggested = w[2];
    op->path = free_download_path(op->uri, op->suggested);
    auto* a = create<DownloadArgs>(download_args_vtbl(), "DownloadStartingEventArgs",
                                   {&IID_ICoreWebView2DownloadStartingEventArgs});
    a->operation = op; // the args hold the operation's first reference
    a->destroy = [](Object* o) {
        auto* d = static_cast<DownloadArgs*>(o);
        release_if(iface<DownloadOperation, ICoreWebView2DownloadOperation>(d->operation));
        delete d;
    };
    auto* args = iface<DownloadArgs, ICoreWebView2DownloadStartingEventArgs>(a);
    raise<ICoreWebView2DownloadStartingEventHandler>(
        event("DownloadStarting"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    if (!a->deferred)
        finish_download(a);
    release_if(args);
}

struct KeyArgs : Object {
    UINT key = 0;
    fake_webview2::KeyMessage message;
    BOOL handled = FALSE;
};

const ICoreWebView2AcceleratorKeyPressedEventArgsVtbl* key_args_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2AcceleratorKeyPressedEventArgsVtbl>();
        t.get_KeyEventKind = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                                COREWEBVIEW2_KEY_EVENT_KIND* out) -> HRESULT {
            *out = self<KeyArgs>(This)->message.kind;
            return S_OK;
        };
        t.get_VirtualKey = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                              UINT* out) -> HRESULT {
            *out = self<KeyArgs>(This)->key;
            return S_OK;
        };
        t.get_KeyEventLParam = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                                  INT* out) -> HRESULT {
            *out = self<KeyArgs>(This)->message.lparam;
            return S_OK;
        };
        t.get_PhysicalKeyStatus = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                                     COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) -> HRESULT {
            *out = self<KeyArgs>(This)->message.status;
            return S_OK;
        };
        t.get_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                           BOOL* out) -> HRESULT {
            *out = self<KeyArgs>(This)->handled;
            return S_OK;
        };
        t.put_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                           BOOL handled) -> HRESULT {
            self<KeyArgs>(This)->handled = handled;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// Keys held down now (by a "key ... down" line), each with whether the host
// took its press.
std::map<UINT, bool>& held_keys() {
    static std::map<UINT, bool> keys;
    return keys;
}

// One key message while the web view has the focus. The keystroke goes to
// the browser process, never to the host's message queue; the host hears of
// it only as AcceleratorKeyPressed, with the modifiers down in the thread's
// key state. Answers whether the host handled it.
bool raise_key(const fake_webview2::KeyLine& k, bool release, bool was_down) {
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    BYTE pressed[256];
    std::memcpy(pressed, keys, sizeof keys);
    if (k.ctrl)
        pressed[VK_CONTROL] = 0x80;
    if (k.shift)
        pressed[VK_SHIFT] = 0x80;
    if (k.alt)
        pressed[VK_MENU] = 0x80;
    ::SetKeyboardState(pressed);
    Controller* c = static_cast<Controller*>(state().controller);
    auto* a = create<KeyArgs>(key_args_vtbl(), "AcceleratorKeyPressedEventArgs",
                              {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs});
    a->key = k.vk;
    a->message = fake_webview2::key_message(k.vk, ::MapVirtualKeyW(k.vk, MAPVK_VK_TO_VSC), k.ctrl,
                                            k.alt, release, was_down);
    auto* args = iface<KeyArgs, ICoreWebView2AcceleratorKeyPressedEventArgs>(a);
    if (c != nullptr)
        raise<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            c->keys, iface<Controller, ICoreWebView2Controller>(c), args);
    ::SetKeyboardState(keys);
    const bool handled = a->handled != FALSE;
    release_if(args);
    return handled;
}

// What the engine does with a key going down that the host left alone (the
// page did not take it either): on every such message, auto-repeats too.
// Editing keys always work, whatever the browser's own keys are set to;
// those (Back, reload, zoom) only while they are on, and zooming only while
// zoom control is on too.
void engine_key_action(const fake_webview2::KeyLine& k) {
    State& s = state();
    const UINT key = k.vk;
    const bool ctrl = k.ctrl, alt = k.alt, shift = k.shift;
    if (ctrl && !alt && (key == 'Z' || (key == 'Y' && !shift))) {
        log(key == 'Z' && !shift ? "page edit undo" : "page edit redo");
    } else if (!alt && (key == VK_F5 || (ctrl && key == 'R'))) {
        if (!s.browser_keys) {
            log("key reload off");
            return;
        }
        log("key reload " + s.top_source);
        end_busy("reloaded");
        later([] { start_navigation(state().top_source, COREWEBVIEW2_NAVIGATION_KIND_RELOAD); });
    } else if (ctrl && !alt &&
               (key == VK_OEM_PLUS || key == VK_OEM_MINUS || key == VK_ADD || key == VK_SUBTRACT ||
                key == '0')) {
        log(s.browser_keys && s.zoom_control ? "page zoomed" : "zoom off");
    } else if (alt && key == VK_LEFT && s.browser_keys) {
        move_in_history(-1); // the browser's own Back
    }
}

// A "key" line (fake_webview2::parse_key_line): the press, its
// auto-repeats and the release, each its own message. A key the engine
// counts no accelerator raises nothing at all. The page sees a key's
// release only if it saw its press: a host that takes one and not the
// other leaves the page with a key that never went down or never comes up.
void press_key(const std::string& line) {
    const fake_webview2::KeyLine k = fake_webview2::parse_key_line(line);
    if (!k.error.empty()) {
        log("SCENARIO " + k.error + ": " + line);
        return;
    }
    if (!fake_webview2::is_accelerator(k.vk, k.ctrl, k.alt)) {
        log("key " + k.vk_text + " to the page: no accelerator");
        if (k.release)
            held_keys().erase(k.vk);
        return;
    }
    const auto down = [&](bool repeat) {
        const bool handled = raise_key(k, false, repeat);
        log("key " + k.vk_text + (repeat ? " repeat" : "") +
            (handled ? " handled by the host" : " to the page"));
        if (!repeat)
            held_keys()[k.vk] = handled;
        if (!handled)
            engine_key_action(k);
    };
    if (k.press)
        down(held_keys().count(k.vk) != 0);
    for (int i = 0; i < k.repeats; ++i)
        down(true);
    if (!k.release)
        return;
    auto held = held_keys().find(k.vk);
    if (held == held_keys().end()) {
        log("SCENARIO key " + k.vk_text + " is not held: " + line);
        return;
    }
    const bool press_handled = held->second;
    held_keys().erase(held);
    const bool handled = raise_key(k, true, true);
    log("key " + k.vk_text + " up" + (handled ? " handled by the host" : " to the page"));
    if (handled != press_handled)
        fault("key " + k.vk_text +
              (press_handled ? ": the host took its press but left its release to the page"
                             : ": the host took the release of a press it left to the page"));
}

void raise_message(Registered& r, bool frame, ICoreWebView2Frame* sender, const std::string& source,
                   const std::string& body, bool is_string) {
    MessageArgs* a = make_message(source, body, is_string);
    auto* args = iface<MessageArgs, ICoreWebView2WebMessageReceivedEventArgs>(a);
    if (frame)
        raise<ICoreWebView2FrameWebMessageReceivedEventHandler>(r, sender, args);
    else
        raise<ICoreWebView2WebMessageReceivedEventHandler>(
            r, reinterpret_cast<ICoreWebView2*>(state().webview), args);
    release_if(args);
}

// The buttons of the windows that the web view's parent owns, with texts.
std::vector<std::pair<HWND, std::string>> owned_buttons() {
    std::vector<std::pair<HWND, std::string>> out;
    struct Walk {
        HWND owner;
        std::vector<std::pair<HWND, std::string>>* out;
    } walk{state().parent, &out};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND top, LPARAM data) -> BOOL {
            auto* w = reinterpret_cast<Walk*>(data);
            if (w->owner == nullptr || ::GetWindow(top, GW_OWNER) != w->owner ||
                !::IsWindowVisible(top))
                return TRUE;
            ::EnumChildWindows(
                top,
                [](HWND child, LPARAM data) -> BOOL {
                    wchar_t cls[32] = {}, text[128] = {};
                    ::GetClassNameW(child, cls, 32);
                    if (_wcsicmp(cls, L"Button") == 0) {
                        ::GetWindowTextW(child, text, 128);
                        reinterpret_cast<Walk*>(data)->out->emplace_back(child, narrow(text));
                    }
                    return TRUE;
                },
                data);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    return out;
}

// A request as the engine makes it: answered by the host when a filter
// covers it, else sent to the network.
void request_resource(const std::string& uri, fake_webview2::RequestSource source,
                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, const std::string& method,
                      std::size_t body) {
    if (!filtered(uri, context, source)) {
        to_network(uri, "unfiltered");
        return;
    }
    auto* request = create<Request>(request_vtbl(), "WebResourceRequest",
                                    {&IID_ICoreWebView2WebResourceRequest});
    request->uri = uri;
    request->method = method;
    request->body = body;
    auto* a = create<RequestArgs>(request_args_vtbl(), "WebResourceRequestedEventArgs",
                                  {&IID_ICoreWebView2WebResourceRequestedEventArgs});
    a->request = request;
    a->context = context;
    auto* args = iface<RequestArgs, ICoreWebView2WebResourceRequestedEventArgs>(a);
    if (method != "GET")
        log("request " + method + " " + uri + " " + std::to_string(body) + " bytes");
    raise<ICoreWebView2WebResourceRequestedEventHandler>(
        event("WebResourceRequested"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    if (a->response == nullptr) {
        to_network(uri, "unanswered");
    } else {
        Response* r = a->response;
        log("response " + uri + " " + std::to_string(r->status) + " " + escape(r->reason) + " | " +
            escape(r->headers) + " | " + hex(read_off_thread(r->content)));
        release_if(iface<Response, ICoreWebView2WebResourceResponse>(r));
    }
    release_if(iface<Request, ICoreWebView2WebResourceRequest>(request));
    release_if(args);
}

// "frame-navigate NAME URI": the document in the frame NAME (or its parent,
// or the top document) sends the frame to URI. Cancelled in the frame's
// NavigationStarting, it keeps its document.
void frame_navigate(const std::string& line) {
    const auto w = words(line, 3);
    auto it = frames().find(w[1]);
    if (it == frames().end()) {
        log("SCENARIO unknown frame " + w[1]);
        return;
    }
    Frame* f = it->second;
    NavigationArgs* a = make_navigation_args(w[2], COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
    auto* args = iface<NavigationArgs, ICoreWebView2NavigationStartingEventArgs>(a);
    a->id = state().next_navigation++;
    raise<ICoreWebView2FrameNavigationStartingEventHandler>(
        f->navigation, iface<Frame, ICoreWebView2Frame>(f), args);
    const bool cancelled = a->cancel != FALSE;
    release_if(args);
    if (cancelled) {
        log("frame " + f->frame_name + " navigation cancelled " + w[2]);
        return;
    }
    // The frame's document is requested as any document is.
    request_resource(w[2], fake_webview2::RequestSource::document,
                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, "GET", 0);
    ContentLoadingArgs* cl = make_content_loading();
    auto* cl_args = iface<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs>(cl);
    raise<ICoreWebView2FrameContentLoadingEventHandler>(
        f->loading, iface<Frame, ICoreWebView2Frame>(f), cl_args);
    release_if(cl_args);
    log("frame " + f->frame_name + " shows " + w[2]);
}

// The visible windows that the web view's parent owns (the host's own
// dialogs and bars), with their titles, static texts and edit field.
struct OwnedWindow {
    HWND hwnd = nullptr;
    std::string title, text;
    HWND edit = nullptr;
    std::string edit_text;
};

std::vector<OwnedWindow> owned_windows() {
    struct Walk {
        HWND owner;
        std::vector<OwnedWindow>* out;
    };
    std::vector<OwnedWindow> out;
    Walk walk{state().parent, &out};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND top, LPARAM data) -> BOOL {
            auto* w = reinterpret_cast<Walk*>(data);
            if (w->owner == nullptr || ::GetWindow(top, GW_OWNER) != w->owner ||
                !::IsWindowVisible(top))
                return TRUE;
            wchar_t title[256] = {};
            ::GetWindowTextW(top, title, 256);
            w->out->push_back(OwnedWindow{top, narrow(title), "", nullptr, ""});
            ::EnumChildWindows(
                top,
                [](HWND child, LPARAM data) -> BOOL {
                    OwnedWindow& o = reinterpret_cast<std::vector<OwnedWindow>*>(data)->back();
                    wchar_t cls[32] = {}, text[512] = {};
                    ::GetClassNameW(child, cls, 32);
                    ::GetWindowTextW(child, text, 512);
                    if (_wcsicmp(cls, L"Static") == 0) {
                        o.text += (o.text.empty() ? "" : " ") + narrow(text);
                    } else if (_wcsicmp(cls, L"Edit") == 0 && o.edit == nullptr) {
                        o.edit = child;
                        o.edit_text = narrow(text);
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(w->out));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    return out;
}

// "await-dialog": the next line waits until a window the web view's parent
// owns shows buttons (the host's dialog is up), looked for every 10 ms, at
// most for 10 s.
void await_dialog(int tries) {
    if (!owned_buttons().empty()) {
        later(replay_next);
        return;
    }
    if (tries >= 1000) {
        log("await-dialog: no dialog came");
        later(replay_next);
        return;
    }
    state().dialog_tries = tries + 1;
    ::SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        await_dialog(state().dialog_tries);
    });
}

// "end-session [close-app]": the system ends the user's session (log off,
// shut down; close-app: an installer's Restart Manager closes the program),
// as Windows does: WM_QUERYENDSESSION to each top-level window, then, all
// having agreed, WM_ENDSESSION; once a window has returned from that the
// process may be ended at any moment, which the fake does: what the network
// had not sent is lost.
void end_session(const std::string& how) {
    const LPARAM why = how == "close-app" ? ENDSESSION_CLOSEAPP : 0;
    HWND top = state().parent != nullptr ? ::GetAncestor(state().parent, GA_ROOT) : nullptr;
    if (top == nullptr || !::IsWindow(top)) {
        log("end-session: no window");
        return;
    }
    const ULONGLONG asked = ::GetTickCount64();
    const LRESULT agreed = ::SendMessageW(top, WM_QUERYENDSESSION, 0, why);
    log(std::string("WM_QUERYENDSESSION answered ") + (agreed ? "TRUE" : "FALSE") + " after " +
        std::to_string(::GetTickCount64() - asked) + " ms");
    if (!agreed)
        return;
    if (::IsWindow(top))
        ::SendMessageW(top, WM_ENDSESSION, TRUE, why);
    log("WM_ENDSESSION returned: the session ends");
    for (const auto& uri : state().in_flight)
        log("BEACON LOST " + uri);
    state().in_flight.clear();
    ::TerminateProcess(::GetCurrentProcess(), 0x4C0);
}

// "console-event c": Ctrl+C in the console the process is attached to
// (given one first: the launcher is a GUI program). The system runs the
// process's console handlers on a thread of its own. Wine delivers only
// CTRL_C_EVENT this way; the other events come from the console window
// (close) or the session (logoff, shutdown).
void console_event(const std::string& name) {
    if (name != "c") {
        log("SCENARIO console event " + name + " cannot be generated");
        return;
    }
    ::AllocConsole(); // fails harmlessly when there is one
    const BOOL sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    log(std::string("console event c ") + (sent ? "sent" : "NOT SENT"));
}

// "request URI [SOURCE] [CONTEXT]" and "post URI BYTES [SOURCE] [CONTEXT]":
// SOURCE frame (a cross-origin frame), worker (a service worker) or
// shared-worker; CONTEXT one of the resource contexts (document, image,
// script, fetch, ...: the SDK's names, lower case, '-' for '_'). A request
// names none by default as its address's kind says, a post is a fetch().
void request_line(const std::string& line) {
    std::istringstream in(line);
    std::string verb, uri, bytes;
    in >> verb >> uri;
    if (verb == "post")
        in >> bytes;
    auto source = fake_webview2::RequestSource::document;
    auto context = verb == "post" ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH
                                  : fake_webview2::default_context(uri);
    for (std::string word; in >> word;) {
        if (word == "frame") {
            source = fake_webview2::RequestSource::cross_origin_frame;
        } else if (word == "worker") {
            source = fake_webview2::RequestSource::service_worker;
        } else if (word == "shared-worker") {
            source = fake_webview2::RequestSource::shared_worker;
        } else if (auto named = fake_webview2::context_named(word)) {
            context = *named;
        } else {
            log("SCENARIO unknown line " + line);
            return;
        }
    }
    request_resource(uri, source, context, verb == "post" ? "POST" : "GET",
                     verb == "post" ? std::stoull(bytes) : 0);
}

void replay(const std::string& line) {
    auto* top = reinterpret_cast<ICoreWebView2*>(state().webview);
    const std::string verb = words(line, 2)[0];
    if (verb == "request" || verb == "post") {
        // "request URI [frame|worker|shared-worker] [CONTEXT]": by default
        // from the top document or a same-origin frame, as what the address
        // would be loaded as; "post URI BYTES ...": a fetch() sending BYTES
        // bytes.
        request_line(line);
    } else if (verb == "form-post") {
        // "form-post URI BYTES": the top document submits a form of BYTES
        // bytes to URI: a navigation of the top document.
        const auto w = words(line, 3);
        start_navigation(w[1], COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, 0, std::stoull(w[2]));
    } else if (verb == "auto-download") {
        start_download(line, false);
    } else if (verb == "frame-navigate") {
        frame_navigate(line);
    } else if (verb == "message" || verb == "message-json") {
        // SOURCE is the sender's as of sending; it need not be the current
        // top document (one that sent just before it was replaced).
        const auto w = words(line, 3);
        in_page([w, is_string = verb == "message"] {
            raise_message(event("WebMessageReceived"), false, nullptr, w[1], w[2], is_string);
        });
    } else if (verb == "commit") {
        // The page itself navigates (a link, location, history).
        start_navigation(words(line, 2)[1]);
    } else if (verb == "commit-late") {
        // The Source is the new document's now; the host hears of the
        // commit only at "deliver-late".
        const std::string uri = words(line, 2)[1];
        State& s = state();
        s.top_source = uri;
        s.has_document = true;
        push_history(uri, ++s.document);
        log("commit " + uri + " (events held)");
        state().late.emplace_back([] { raise_commit_events(); });
    } else if (verb == "deliver-late") {
        auto late = std::move(state().late);
        state().late.clear();
        for (auto& fn : late)
            fn();
    } else if (verb == "press") {
        const std::string text = words(line, 2)[1];
        for (const auto& [button, name] : owned_buttons()) {
            if (name != text)
                continue;
            log("pressed " + text);
            // What a click ends in: the button's notification to its window.
            ::SendMessageW(::GetParent(button), WM_COMMAND,
                           MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                           reinterpret_cast<LPARAM>(button));
            return;
        }
        log("no button " + text);
    } else if (verb == "dialog") {
        page_dialog(line);
    } else if (verb == "type") {
        // The user types TEXT into the edit field of a window the web view's
        // parent owns (the host's own dialog), replacing what it held.
        const std::string text = words(line, 2)[1];
        for (const auto& w : owned_windows()) {
            if (w.edit == nullptr)
                continue;
            ::SetWindowTextW(w.edit, widen(text).c_str());
            log("typed " + text);
            return;
        }
        log("no edit field");
    } else if (verb == "dialogs") {
        // What the user sees of the host's own windows: title, texts, and
        // what an edit field holds.
        for (const auto& w : owned_windows())
            log("window \"" + w.title + "\" says \"" + w.text + "\"" +
                (w.edit != nullptr ? " edit \"" + w.edit_text + "\"" : ""));
    } else if (verb == "end-session") {
        end_session(words(line, 2)[1]);
    } else if (verb == "console-event") {
        console_event(words(line, 2)[1]);
    } else if (verb == "buttons") {
        std::string names;
        for (const auto& [button, name] : owned_buttons())
            names += " " + name;
        log("buttons:" + names);
    } else if (verb == "back" || verb == "forward") {
        move_in_history(verb == "back" ? -1 : 1);
    } else if (verb == "process-failed") {
        process_failed(words(line, 2)[1]);
    } else if (verb == "busy") {
        start_busy(std::stoull(words(line, 2)[1]));
    } else if (verb == "key") {
        press_key(line);
    } else if (verb == "context-menu") {
        request_context_menu(line);
    } else if (verb == "permission") {
        request_permission(line);
    } else if (verb == "fail-next-controller") {
        const auto w = words(line, 3);
        state().controller_failure = static_cast<HRESULT>(std::stoul(w[1], nullptr, 0));
        state().controller_failures = std::stoi(w[2]);
    } else if (verb == "fail-next-environment") {
        const auto w = words(line, 3);
        state().environment_failure = static_cast<HRESULT>(std::stoul(w[1], nullptr, 0));
        state().environment_fails_in_call = w[2] == "call";
    } else if (verb == "fullscreen") {
        state().fullscreen = words(line, 2)[1] == "1";
        log(std::string("fullscreen ") + (state().fullscreen ? "entered" : "left"));
        raise<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
            event("ContainsFullScreenElementChanged"), top, static_cast<IUnknown*>(nullptr));
    } else if (verb == "download") {
        start_download(line);
    } else if (verb == "user-closes-menu-after") {
        // The user dismisses whatever menu is open then.
        ::SetTimer(nullptr, 0, static_cast<UINT>(std::stoul(words(line, 2)[1])),
                   [](HWND, UINT, UINT_PTR id, DWORD) {
                       ::KillTimer(nullptr, id);
                       ::EndMenu();
                   });
    } else if (verb == "unreachable") {
        state().failing.emplace_back(words(line, 2)[1],
                                     COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
    } else if (verb == "unresolvable") {
        state().failing.emplace_back(words(line, 2)[1],
                                     COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED);
    } else if (verb == "slow") {
        state().slow = words(line, 2)[1];
    } else if (verb == "respond") {
        State& s = state();
        if (!s.pending) {
            log("respond: no navigation waits");
        } else {
            const State::Pending p = *s.pending;
            s.pending.reset();
            finish_navigation(p.uri, p.kind, p.history_to, p.id);
        }
    } else if (verb == "push-state" || verb == "replace-state" || verb == "fragment") {
        move_within_document(verb, words(line, 2)[1]);
    } else if (verb == "load") {
        ContentLoadingArgs* a = make_content_loading();
        auto* args = iface<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs>(a);
        raise<ICoreWebView2ContentLoadingEventHandler>(event("ContentLoading"), top, args);
        release_if(args);
    } else if (verb == "frame") {
        const std::string name = words(line, 2)[1];
        std::vector<const IID*> iids{&IID_ICoreWebView2Frame};
        if (!old_runtime())
            iids.push_back(&IID_ICoreWebView2Frame2);
        Frame* f = create<Frame>(frame_vtbl(), "Frame", std::move(iids));
        f->frame_name = name;
        f->messages.name = "frame WebMessageReceived";
        f->loading.name = "frame ContentLoading";
        f->destroyed.name = "frame Destroyed";
        frames()[name] = f;
        auto* a = create<FrameCreatedArgs>(frame_created_vtbl(), "FrameCreatedEventArgs",
                                           {&IID_ICoreWebView2FrameCreatedEventArgs});
        a->frame = f;
        auto* args = iface<FrameCreatedArgs, ICoreWebView2FrameCreatedEventArgs>(a);
        raise<ICoreWebView2FrameCreatedEventHandler>(event("FrameCreated"), top, args);
        release_if(args);
        log("frame " + name + " listeners " + std::to_string(f->messages.handlers.size()));
    } else if (verb == "frame-message" || verb == "frame-message-late" || verb == "frame-load" ||
               verb == "frame-gone") {
        const auto w = words(line, 4);
        auto it = frames().find(w[1]);
        if (it == frames().end()) {
            log("SCENARIO unknown frame " + w[1]);
            return;
        }
        Frame* f = it->second;
        auto* sender = iface<Frame, ICoreWebView2Frame>(f);
        if (verb == "frame-message") {
            log("frame " + f->frame_name + " posts, listeners " +
                std::to_string(f->messages.handlers.size()));
            f->refs++;
            in_page([f, sender, source = w[2], text = w[3]] {
                if (!f->gone && !f->dead)
                    raise_message(f->messages, true, sender, source, text, true);
                release_if(sender);
            });
        } else if (verb == "frame-message-late") {
            // Sent now, from the document at SOURCE; handed to the host at
            // "deliver-late", whatever has committed meanwhile.
            log("frame " + f->frame_name + " posts, delivered late");
            f->refs++;
            state().late.emplace_back([f, sender, source = w[2], text = w[3]] {
                if (!f->gone && !f->dead)
                    raise_message(f->messages, true, sender, source, text, true);
                release_if(sender);
            });
        } else if (verb == "frame-load") {
            ContentLoadingArgs* a = make_content_loading();
            auto* args = iface<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs>(a);
            raise<ICoreWebView2FrameContentLoadingEventHandler>(f->loading, sender, args);
            release_if(args);
        } else {
            f->gone = true;
            raise<ICoreWebView2FrameDestroyedEventHandler>(f->destroyed, sender,
                                                           static_cast<IUnknown*>(nullptr));
            frames().erase(it);
            log("frame " + w[1] + " gone, handlers left " +
                std::to_string(f->messages.handlers.size() + f->loading.handlers.size() +
                               f->destroyed.handlers.size()));
            release_if(sender);
        }
    } else if (verb == "new-window") {
        const auto w = words(line, 3);
        auto* a = create<NewWindowArgs>(new_window_vtbl(), "NewWindowRequestedEventArgs",
                                        {&IID_ICoreWebView2NewWindowRequestedEventArgs});
        a->uri = w[1];
        a->user = w[2] == "1";
        auto* args = iface<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs>(a);
        raise<ICoreWebView2NewWindowRequestedEventHandler>(event("NewWindowRequested"), top, args);
        // What the engine does with a request nobody handled: a popup.
        log(a->handled ? "new-window " + w[1] + " handled" : "POPUP OPENED " + w[1]);
        release_if(args);
    } else if (verb == "guard") {
        state().guard = true;
    } else if (verb == "gesture") {
        state().gesture = true;
    } else if (verb == "answer") {
        state().answer_stay = words(line, 2)[1] == "stay";
    } else if (verb == "on-unload") {
        state().unload_beacons.push_back(words(line, 2)[1]);
    } else if (verb == "await-commit") {
        state().awaited = words(line, 2)[1];
        state().paused = true;
    } else if (verb == "user-closes") {
        // The close button, Alt+F4: the system posts WM_CLOSE to the window.
        log("user closes the window");
        ::PostMessageW(::GetAncestor(state().parent, GA_ROOT), WM_CLOSE, 0, 0);
    } else if (verb == "window-close") {
        log("window.close()");
        raise<ICoreWebView2WindowCloseRequestedEventHandler>(event("WindowCloseRequested"), top,
                                                             static_cast<IUnknown*>(nullptr));
    } else if (verb == "attach") {
        attached().push_back(words(line, 2)[1]);
    } else if (verb == "drop") {
        const std::string uri = "file:///" + words(line, 2)[1];
        if (!state().external_drop) {
            log("drop refused " + uri);
            return;
        }
        NavigationArgs* a = make_navigation_args(uri, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
        auto* args = iface<NavigationArgs, ICoreWebView2NavigationStartingEventArgs>(a);
        raise<ICoreWebView2NavigationStartingEventHandler>(event("NavigationStarting"), top, args);
        log(a->cancel ? "drop cancelled " + uri : "PAGE REPLACED BY " + uri);
        release_if(args);
    } else if (verb == "menu-pick") {
        const std::string text = words(line, 2)[1];
        HMENU bar = state().parent != nullptr ? ::GetMenu(state().parent) : nullptr;
        const UINT id = bar != nullptr ? menu_item(bar, widen(text)) : 0;
        if (id == 0) {
            log("menu-pick " + text + " no such item");
            return;
        }
        log("menu-pick " + text);
        // Sent, not posted: whatever the pick causes is logged before the
        // next scenario line plays.
        ::SendMessageW(state().parent, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    } else if (!line.empty() && verb != "mode") {
        log("SCENARIO unknown line " + line);
    }
}

void replay_next() {
    State& s = state();
    if (s.paused) {
        s.stalled = true; // the next commit plays on
        return;
    }
    if (s.scenario.empty()) {
        // A page that asked for a permission waits until it is answered.
        if (permissions_pending() > 0)
            fault(std::to_string(permissions_pending()) + " permission request(s) never answered");
        log("scenario done");
        return;
    }
    const std::string line = s.scenario.front();
    s.scenario.pop_front();
    if (line.rfind("wait ", 0) == 0) {
        ::SetTimer(nullptr, 0, static_cast<UINT>(std::stoul(line.substr(5))),
                   [](HWND, UINT, UINT_PTR id, DWORD) {
                       ::KillTimer(nullptr, id);
                       replay_next();
                   });
        return;
    }
    if (line == "await-dialog") {
        await_dialog(0);
        return;
    }
    if (line.rfind("await-post ", 0) == 0) {
        const std::string text = line.substr(11);
        for (const auto& p : s.posted)
            if (p.find(text) != std::string::npos) {
                later(replay_next);
                return;
            }
        s.awaited_post = text;
        return;
    }
    replay(line);
    later(replay_next);
}

void host_posted(const std::string& text) {
    State& s = state();
    s.posted.push_back(text);
    if (!s.awaited_post.empty() && text.find(s.awaited_post) != std::string::npos) {
        s.awaited_post.clear();
        later(replay_next);
    }
}

void load_scenario() {
    State& s = state();
    for (auto& [name, r] : s.events)
        for (auto& [token, h] : r.handlers)
            release_if(h);
    attached().clear();
    held_keys().clear();
    permissions_pending() = 0;
    s = State();
    frames().clear();
    ui_thread = 0;
    const std::string path = env(L"WF_FAKE_WEBVIEW2_SCENARIO");
    if (path.empty())
        return;
    std::ifstream in(widen(path).c_str());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("mode ", 0) == 0) {
            s.mode = line.substr(5);
        } else if (line.rfind("fail-controller ", 0) == 0) {
            // "fail-controller HRESULT COUNT": the first COUNT controller
            // creations complete with HRESULT.
            std::istringstream in(line.substr(16));
            std::string hr;
            in >> hr >> s.controller_failures;
            s.controller_failure = static_cast<HRESULT>(std::stoul(hr, nullptr, 0));
        } else if (!line.empty() && line[0] != '#') {
            s.scenario.push_back(line);
        }
    }
}

// The browser argument that turns spell checking off, or "": the switch
// itself, or a feature of the spell checker among the disabled ones.
std::string spelling_turned_off(const std::string& arguments) {
    std::istringstream in(arguments);
    for (std::string word; in >> word;) {
        if (word == "--disable-spell-checking")
            return word;
        const std::string features = "--disable-features=";
        if (word.rfind(features, 0) != 0)
            continue;
        std::istringstream list(word.substr(features.size()));
        for (std::string feature; std::getline(list, feature, ',');) {
            std::string lower = feature;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find("spellcheck") != std::string::npos ||
                lower.find("spelling") != std::string::npos)
                return features + feature;
        }
    }
    return {};
}

} // namespace

// ------------------------------------------------------------------ exports

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
    load_scenario();
    log(std::string("GetAvailableCoreWebView2BrowserVersionString ") +
        (folder == nullptr ? "default" : narrow(folder)));
    if (version == nullptr)
        return E_POINTER;
    if (state().mode == "no-runtime") {
        *version = nullptr;
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = co_string(old_runtime() ? "86.0.622.38" : "131.0.2903.40");
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    const std::string data = data_folder == nullptr ? "(null)" : narrow(data_folder);
    const DWORD attributes =
        data_folder == nullptr ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(data_folder);
    const bool exists =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    state().spelling_off.clear();
    if (options != nullptr) {
        LPWSTR language = nullptr;
        BOOL single_sign_on = FALSE;
        options->lpVtbl->get_Language(options, &language);
        options->lpVtbl->get_AllowSingleSignOnUsingOSPrimaryAccount(options, &single_sign_on);
        log("options language=" + narrow(language) +
            " single-sign-on=" + (single_sign_on ? "1" : "0"));
        ::CoTaskMemFree(language);
        LPWSTR args = nullptr, target = nullptr;
        options->lpVtbl->get_AdditionalBrowserArguments(options, &args);
        options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &target);
        log("options arguments=" + narrow(args) + " target=" + narrow(target));
        state().spelling_off = spelling_turned_off(narrow(args));
        ::CoTaskMemFree(args);
        ::CoTaskMemFree(target);
    }
    log("CreateCoreWebView2EnvironmentWithOptions browser=" +
        std::string(folder == nullptr ? "default" : narrow(folder)) + " data=" + data +
        (exists ? " (exists)" : " (missing)") +
        " options=" + (options == nullptr ? "none" : "set"));
    // The engine checks spelling in editable content unless told not to;
    // WebView2 has no setting for it, only the browser's own switches.
    log(state().spelling_off.empty() ? "spell checking on"
                                     : "spell checking off: " + state().spelling_off);
    if (done == nullptr)
        return E_POINTER;
    // Every object of the engine lives in the calling thread's apartment,
    // which must be single-threaded: refused at once, and the completion
    // never comes.
    if (const HRESULT refusal = wf::fake_webview2::apartment_refusal(); FAILED(refusal)) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "environment created outside a single-threaded COM apartment: 0x%08lX",
                      static_cast<unsigned long>(refusal));
        fault(text);
        return refusal;
    }
    if (state().mode == "no-runtime")
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // The environment's thread is the one the engine serves from now on.
    ui_thread = ::GetCurrentThreadId();
    if (state().environment_failure != S_OK) {
        const HRESULT hr = std::exchange(state().environment_failure, S_OK);
        char text[64];
        std::snprintf(text, sizeof text, "environment creation failed 0x%08lX",
                      static_cast<unsigned long>(hr));
        if (state().environment_fails_in_call) {
            log(text);
            return hr;
        }
        done->lpVtbl->AddRef(done);
        later([done, hr, line = std::string(text)] {
            log(line);
            guarded("CreateCoreWebView2EnvironmentWithOptions completion",
                    [&] { done->lpVtbl->Invoke(done, hr, nullptr); });
            release_if(done);
        });
        return S_OK;
    }
    done->lpVtbl->AddRef(done);
    later([done] {
        // A new browser process: its controller is not closed, its end
        // not reported.
        state().controller_closed = false;
        state().exit_reported = false;
        std::vector<const IID*> iids{&IID_ICoreWebView2Environment};
        if (!old_runtime())
            for (const IID* iid : {&IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                                   &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5})
                iids.push_back(iid);
        auto* e = create<Plain>(old_runtime() ? static_cast<const void*>(environment_vtbl())
                                              : static_cast<const void*>(environment5_vtbl()),
                                "Environment", std::move(iids));
        state().environment = e;
        auto* env = iface<Plain, ICoreWebView2Environment>(e);
        guarded("CreateCoreWebView2EnvironmentWithOptions completion",
                [&] { done->lpVtbl->Invoke(done, S_OK, env); });
        release_if(env);
        release_if(done);
    });
    return S_OK;
}

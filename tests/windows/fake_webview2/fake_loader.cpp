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
//   NavigationCompleted), and add the scenario line that makes it, below
//   (replay() in scenario.cpp).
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
// Where it is: fake_engine.hpp holds the objects' common parts (Object,
// create<>(), base_table<>(), raise<>()), State and the declarations the
// files share; then one file for each interface, as the engine layer has
// one (shell/win32_webview2/engine_*.cpp): navigation.cpp, messages.cpp
// (frames too), resources.cpp, process_failures.cpp, keys.cpp,
// permissions.cpp (downloads too), dialogs.cpp (context menus too) and
// closing.cpp. core.cpp has the log, the posted callbacks and IUnknown;
// scenario.cpp reads and replays the scenario; this file has the settings,
// the web view's and the controller's method tables, the environment and
// the loader's exports.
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
#include "fake_engine.hpp"

namespace fake_webview2::detail {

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

Registered& event(const char* name) {
    Registered& r = state().events[name];
    r.name = name;
    return r;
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

} // namespace fake_webview2::detail

using namespace fake_webview2::detail;

// ------------------------------------------------------------------ exports

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
    // This is the only place where the scenario is read, so a host must call this function before
    // it creates an environment. Each further call resets the handlers, the tokens and the replay.
    load_scenario();
    log(std::string("GetAvailableCoreWebView2BrowserVersionString ") +
        (folder == nullptr ? "default" : narrow(folder)));
    if (version == nullptr)
        return E_POINTER;
    // This failure is how a host learns that no runtime is installed; the output is set to null so
    // that there is nothing to free.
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

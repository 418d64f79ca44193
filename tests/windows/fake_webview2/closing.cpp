// Closing: leaving a document (beforeunload, unload, beacons) and the end
// of the session.
#include "fake_engine.hpp"

namespace fake_webview2::detail {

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

} // namespace fake_webview2::detail

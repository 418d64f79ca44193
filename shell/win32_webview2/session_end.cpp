// The end of the user's session on Windows: WM_QUERYENDSESSION and
// WM_ENDSESSION (log off, shut down, restart, an installer's Restart Manager)
// and the console's events (Ctrl+C, Ctrl+Break, the console closing, log off,
// shut down). Each closes every window as a close does, without the page's
// "leave this page?" question: the page unloads, its last requests are
// handed to the network and sent, and then the process ends.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/win32_webview2/backend.hpp"
#include "shell/win32_webview2/closing.hpp"

namespace wf::shell::win32 {
namespace {

// What the system's own console handler ends a process with on these
// events: a parent (cmd's %ERRORLEVEL% is -1073741510) sees the program was
// interrupted, as it would see of any console program.
constexpr DWORD status_control_c_exit = 0xC000013AUL;

// The longest the windows are given in all: their unload, then the wait for
// the engine's processes (unload_bound), under the 5 s after which Windows
// lists a program as keeping the session from ending.
constexpr UINT session_end_bound_ms = 4500;

std::atomic<Win32Backend*> console_backend{nullptr};

} // namespace

BOOL WINAPI console_event(DWORD kind) {
    Win32Backend* backend = console_backend.load();
    if (backend == nullptr)
        return FALSE; // the system's default handler ends the process
    // On a thread of the system's: the windows are the main thread's.
    if (!backend->post(
            [backend] { backend->end_session(static_cast<int>(status_control_c_exit)); }))
        return FALSE; // the loop has ended: the process is ending anyway
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) {
        // For these the system ends the process as soon as the handler
        // returns: it returns only when the process ends by itself, once
        // the pages are saved, or when the bound has passed.
        ::Sleep(session_end_bound_ms + 500);
    }
    return TRUE;
}

void watch_console(Win32Backend* backend) {
    console_backend.store(backend);
    // Without a console (the launcher is a GUI program) no event comes; one
    // given to it later (AttachConsole, AllocConsole) brings them here.
    ::SetConsoleCtrlHandler(console_event, TRUE);
}

void Win32Backend::end_session(int status) {
    if (session_ending_)
        return; // every window and every window's message asks once
    session_ending_ = true;
    exit_status_ = status;
    // Nothing bounds the unload itself: past the bound the windows close
    // as they are.
    ::SetTimer(dispatcher_, session_timer, session_end_bound_ms, nullptr);
    std::vector<std::string> labels;
    for (const auto& [label, hwnd] : windows_) {
        labels.push_back(label);
        // The system shows it while the session waits for us.
        ::ShutdownBlockReasonCreate(hwnd, L"Saving what you wrote");
    }
    for (const std::string& label : labels) {
        auto close = [this, label] {
            if (auto w = windows_.find(label); w != windows_.end())
                ::DestroyWindow(w->second);
        };
        if (auto it = webviews_.find(label); it != webviews_.end())
            it->second->close_page(std::move(close), /*ask=*/false);
        else
            close();
    }
}

void Win32Backend::close_remaining_windows() {
    if (windows_.empty())
        return;
    std::fprintf(stderr, "wrenfold: the session ends: closing the windows whose pages did not "
                         "finish unloading in time\n");
    std::fflush(stderr);
    std::vector<HWND> left;
    for (const auto& [label, hwnd] : windows_)
        left.push_back(hwnd);
    for (HWND hwnd : left)
        ::DestroyWindow(hwnd);
}

LRESULT Win32Backend::on_session_message(UINT msg, WPARAM wparam) {
    if (msg == WM_QUERYENDSESSION) {
        // Agreed at once, so as not to hold the session up; the saving
        // starts now and goes on while the other programs are asked.
        end_session(0);
        return TRUE;
    }
    if (wparam == FALSE)
        return 0; // another program kept the session going; ours is closing already
    end_session(0);
    // Once this message returns the system may end the process at any
    // moment: the pages are saved first, here, and the process ends itself
    // (the pages' own children end with the session).
    MSG m;
    while (!windows_.empty()) {
        const BOOL got = ::GetMessageW(&m, nullptr, 0, 0);
        if (got <= 0)
            break;
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
    }
    std::fflush(nullptr);
    std::_Exit(exit_status_);
}

} // namespace wf::shell::win32

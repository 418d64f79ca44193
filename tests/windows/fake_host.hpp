// What the tests that put the fake WebView2 engine under a host share: the
// host's window, the fake's call log and scenario files, the loader's entry
// points and their completion handlers, and a bounded message pump.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "shell/win32_webview2/com.hpp"
#include "shell/win32_webview2/webview2_sdk.hpp"

namespace wf::windows_test {

using EnvironmentCompleted =
    shell::webview2::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                             IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                             HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    shell::webview2::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                             IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                             ICoreWebView2Controller*>;
// The loader's two exports.
using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

inline LRESULT CALLBACK fake_host_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

// A plain top-level window for the controller to live in, of the window
// class `class_name` (each test program its own).
inline HWND make_host_window(const wchar_t* class_name) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = fake_host_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    ::RegisterClassW(&wc);
    return ::CreateWindowExW(0, wc.lpszClassName, L"host", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600,
                             nullptr, nullptr, wc.hInstance, nullptr);
}

// While it lives, the fake loaded in this process logs its calls to
// `dir`/calls.log and plays `dir`/scenario.txt (it reads both names from the
// environment when it starts).
class FakeFiles {
  public:
    explicit FakeFiles(const std::filesystem::path& dir) {
        ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_LOG", (dir / "calls.log").c_str());
        ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_SCENARIO", (dir / "scenario.txt").c_str());
    }
    ~FakeFiles() {
        ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_LOG", nullptr);
        ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_SCENARIO", nullptr);
    }
    FakeFiles(const FakeFiles&) = delete;
    FakeFiles& operator=(const FakeFiles&) = delete;
};

// Runs what is posted to this thread until `done`, for at most `bound`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::Sleep(1);
    }
    return done();
}

} // namespace wf::windows_test

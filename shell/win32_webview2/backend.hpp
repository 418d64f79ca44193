// Win32 backend of the window shell.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/backend/backend.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/win32_webview2/menu.hpp"
#include "shell/win32_webview2/webview.hpp"

namespace wf::shell::win32 {

// The dispatcher window's timer that bounds a session's end.
inline constexpr UINT_PTR session_timer = 1;

class Win32Backend;
// Console events (Ctrl+C, the console closing, log off, shut down) reach
// `backend` from now on; main thread, once.
void watch_console(Win32Backend* backend);

class Win32Backend final : public Backend {
  public:
    Status init(Host& host) override;
    Status create_window(const WindowPlan& plan) override;
    void navigate(std::string_view label, const std::string& url) override;
    void run() override;
    bool post(std::function<void()> fn) override;
    bool on_main_thread() const override;
    std::filesystem::path user_dir(UserDir which) const override;
    std::optional<WindowState> window_state(std::string_view label) const override;
    Status toggle_maximize(std::string_view label) override;
    menu::MenuPlatform* menus() override;
    Status evaluate_script(std::string_view webview_label, const std::string& script) override;
    Result<std::filesystem::path> resource_dir() const override;
    Result<std::optional<std::string>> bundle_type() const override;
    Result<std::vector<Monitor>> monitors() const override;
    Result<std::optional<Monitor>> primary_monitor() const override;
    Result<std::optional<Monitor>> window_monitor(std::string_view label) const override;
    Result<std::pair<double, double>> cursor_position() const override;
    Result<std::string> window_theme(std::string_view label) const override;
    Result<PixelRect> webview_bounds(std::string_view label) const override;
    Status toggle_devtools(std::string_view label) override;
    Result<RgbaImage> decode_image(ImageFormat format, std::span<const std::uint8_t> bytes,
                                   const ImageLimits& limits) const override;
    // WebView2 answers "http" requests from the application.
    std::string_view app_origin() const override { return http_origin; }
    int exit_status() const override { return exit_status_; }

  private:
    static LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    friend BOOL WINAPI console_event(DWORD kind);
    void run_posted();
    void on_window_destroyed(const std::string& label);
    // The session ends (session_end.cpp): every window closes as a close
    // does, without asking its page, and the process then ends with
    // `status`. Once only; main thread.
    void end_session(int status);
    LRESULT on_session_message(UINT msg, WPARAM wparam);
    void close_remaining_windows();

    Host* host_ = nullptr;
    // Zero until init, and no thread has the id 0, so on_main_thread answers false before then.
    DWORD main_thread_ = 0;
    // A message-only window on the main thread: post() wakes the loop
    // through it.
    HWND dispatcher_ = nullptr;
    // True only inside run's loop; on_window_destroyed posts WM_QUIT only then.
    bool running_ = false;
    // The transparent std::less<> lets find take a string_view without building a string.
    std::map<std::string, HWND, std::less<>> windows_;
    std::map<std::string, std::unique_ptr<WebView>, std::less<>> webviews_;

    std::mutex posted_mutex_;
    std::deque<std::function<void()>> posted_;
    bool wake_pending_ = false;
    bool ended_ = false;
    std::unique_ptr<Win32Menus> menus_; // made when a page first asks
    bool session_ending_ = false;
    int exit_status_ = 0;
};

} // namespace wf::shell::win32

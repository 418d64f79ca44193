#include "shell/win32_webview2/backend.hpp"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "shell/backend/platform.hpp"
#include "shell/win32_webview2/text.hpp"
#include "shell/win32_webview2/window.hpp"

namespace wf::shell {

std::unique_ptr<Backend> make_platform_backend() {
    return std::make_unique<win32::Win32Backend>();
}

} // namespace wf::shell

namespace wf::shell::win32 {
namespace {

constexpr UINT run_posted_message = WM_APP + 1;

// Gives an empty path when the shell cannot resolve the folder, so callers must test for that.
std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    // The shell allocates the string and the caller frees it, after a failure too; CoTaskMemFree
    // accepts null.
    PWSTR path = nullptr;
    std::filesystem::path out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
        out = path;
    ::CoTaskMemFree(path);
    return out;
}

} // namespace

Status Win32Backend::init(Host& host) {
    host_ = &host;
    main_thread_ = ::GetCurrentThreadId();
    enable_dpi_awareness();

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = dispatcher_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WrenfoldDispatcher";
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return Error{"cannot register the dispatcher window class: " +
                     system_message(::GetLastError())};
    dispatcher_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
    if (dispatcher_ == nullptr)
        return Error{"cannot create the dispatcher window: " + system_message(::GetLastError())};
    ::SetWindowLongPtrW(dispatcher_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    watch_console(this);

    return prepare_webviews();
}

Status Win32Backend::create_window(const WindowPlan& plan) {
    const WindowDefinition& def = *plan.definition;
    const std::string label = def.label;
    FrameHooks hooks;
    hooks.destroyed = [this, label] { on_window_destroyed(label); };
    hooks.message = [this, label](UINT msg, WPARAM wparam, LPARAM lparam) {
        if (auto it = webviews_.find(label); it != webviews_.end())
            it->second->on_window_message(msg, wparam, lparam);
    };
    // A close asks the page first; the window goes once the page went.
    // Until its web view exists there is no page to ask.
    hooks.close_requested = [this, label] {
        auto it = webviews_.find(label);
        if (it == webviews_.end())
            return false;
        it->second->close_page([this, label] {
            if (auto w = windows_.find(label); w != windows_.end())
                ::DestroyWindow(w->second);
        });
        return true;
    };
    hooks.session_ending = [this](UINT msg, WPARAM wparam, LPARAM) {
        return on_session_message(msg, wparam);
    };
    Result<HWND> frame = create_frame(def, plan.icon, std::move(hooks));
    if (!frame)
        return frame.error();
    windows_[label] = *frame;
    show_frame(*frame, def);
    WebViewHooks webview_hooks;
    webview_hooks.accelerator = [this, hwnd = *frame](UINT msg, WPARAM key) {
        return menus_ && menus_->post_accelerator(hwnd, msg, key);
    };
    auto webview = create_webview(*this, *host_, *frame, plan, std::move(webview_hooks));
    if (!webview) {
        ::DestroyWindow(*frame);
        return webview.error();
    }
    webviews_[label] = std::move(*webview);
    return ok();
}

void Win32Backend::navigate(std::string_view label, const std::string& url) {
    if (auto it = webviews_.find(label); it != webviews_.end())
        it->second->navigate(url);
}

Status Win32Backend::evaluate_script(std::string_view webview_label, const std::string& script) {
    // A web view is listed only once its engine is ready (create_webview
    // waits for that), so a known label always has a page to run in.
    auto it = webviews_.find(webview_label);
    if (it == webviews_.end())
        return Error{"web view not found: " + std::string(webview_label)};
    return it->second->evaluate_script(script);
}

void Win32Backend::on_window_destroyed(const std::string& label) {
    // The web view goes first, while its window still exists.
    webviews_.erase(label);
    windows_.erase(label);
    // The host hears of the end before the count is checked, so a window it opens in reply keeps
    // the loop alive.
    if (host_ != nullptr)
        host_->window_closed(label);
    // Outside the loop no WM_QUIT is posted: left in the queue, it would end a later loop at once.
    if (windows_.empty() && running_)
        ::PostQuitMessage(0);
}

void Win32Backend::run() {
    if (!windows_.empty()) {
        running_ = true;
        MSG msg;
        // GetMessageW returns -1 on an invalid argument only, which cannot
        // happen with these; 0 is WM_QUIT from the last window's end.
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // Menu shortcuts come first; a message used up here must not also reach the page as a
            // key press.
            if (menus_ && menus_->translate_accelerator(msg))
                continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        running_ = false;
    }
    // Declared before the lock, so destroyed after it is released: the destructor of a dropped
    // call may itself use post, which would deadlock on the mutex.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(posted_mutex_);
    ended_ = true;
    dropped.swap(posted_);
}

// Callable from any thread. True means the call is queued, not that it has run or surely will: run
// drops what is still waiting when it ends.
bool Win32Backend::post(std::function<void()> fn) {
    std::lock_guard lock(posted_mutex_);
    if (ended_ || dispatcher_ == nullptr)
        return false;
    posted_.push_back(std::move(fn));
    // One wake-up message for any number of queued calls: the thread's
    // message queue is bounded (10,000 by default), ours is not.
    if (!wake_pending_) {
        if (!::PostMessageW(dispatcher_, run_posted_message, 0, 0)) {
            // Without a wake-up the call might sit there for ever, so it is taken back. The lock
            // is still held, so the last entry is the one just added.
            posted_.pop_back();
            return false;
        }
        wake_pending_ = true;
    }
    return true;
}

void Win32Backend::run_posted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(posted_mutex_);
        batch.swap(posted_);
        // Cleared under the same lock as the swap: a call posted from here on finds false and
        // sends a new wake-up, so none is stranded.
        wake_pending_ = false;
    }
    // Runs without the lock, so a call may post again; that one waits for the next batch.
    for (auto& fn : batch)
        fn();
}

LRESULT CALLBACK Win32Backend::dispatcher_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == run_posted_message) {
        if (auto* self = reinterpret_cast<Win32Backend*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            self->run_posted();
        return 0;
    }
    if (msg == WM_TIMER && wparam == session_timer) {
        ::KillTimer(hwnd, session_timer);
        if (auto* self = reinterpret_cast<Win32Backend*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            self->close_remaining_windows();
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

bool Win32Backend::on_main_thread() const {
    return ::GetCurrentThreadId() == main_thread_;
}

std::filesystem::path Win32Backend::user_dir(UserDir which) const {
    switch (which) {
    case UserDir::config:
    case UserDir::data:
        return known_folder(FOLDERID_RoamingAppData);
    case UserDir::local_data:
    case UserDir::cache:
    case UserDir::log:
        // Per user and per machine: web-view profiles and caches do not
        // belong in a roaming profile.
        return known_folder(FOLDERID_LocalAppData);
    case UserDir::home:
        return known_folder(FOLDERID_Profile);
    case UserDir::temp: {
        wchar_t buffer[MAX_PATH + 2];
        const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
        // The returned length excludes the terminator: up to MAX_PATH + 1 characters fit in the
        // buffer, and a larger number is the size that would have been needed.
        if (n == 0 || n > MAX_PATH + 1)
            return {};
        return std::filesystem::path(std::wstring(buffer, n)).parent_path();
    }
    }
    return {};
}

std::optional<WindowState> Win32Backend::window_state(std::string_view label) const {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return std::nullopt;
    HWND hwnd = it->second;
    WindowState s;
    const int length = ::GetWindowTextLengthW(hwnd);
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, title.data(), length + 1)));
    s.title = narrow(title);
    s.scale_factor = window_dpi(hwnd) / double(USER_DEFAULT_SCREEN_DPI);
    RECT client{}, outer{};
    ::GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ::ClientToScreen(hwnd, &origin);
    ::GetWindowRect(hwnd, &outer);
    s.inner_x = origin.x;
    s.inner_y = origin.y;
    s.inner_width = client.right - client.left;
    s.inner_height = client.bottom - client.top;
    s.outer_x = outer.left;
    s.outer_y = outer.top;
    s.outer_width = outer.right - outer.left;
    s.outer_height = outer.bottom - outer.top;
    const DWORD style = frame_style_of(hwnd);
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    s.maximized = ::IsZoomed(hwnd) != FALSE;
    s.minimized = ::IsIconic(hwnd) != FALSE;
    s.fullscreen = is_fullscreen(hwnd);
    s.focused = ::GetForegroundWindow() == hwnd;
    s.visible = ::IsWindowVisible(hwnd) != FALSE;
    s.decorated = (style & WS_CAPTION) != 0;
    s.resizable = (style & WS_THICKFRAME) != 0;
    s.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
    const FrameFacts facts = frame_facts(hwnd);
    s.closable = facts.closable;
    s.enabled = facts.enabled;
    s.maximizable = facts.maximizable;
    s.minimizable = facts.minimizable;
    return s;
}

Status Win32Backend::toggle_maximize(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return Error{"window not found"};
    ::ShowWindow(it->second, ::IsZoomed(it->second) ? SW_RESTORE : SW_MAXIMIZE);
    return ok();
}

} // namespace wf::shell::win32

// Tray icons of the Win32 menu platform: Shell_NotifyIconW on a hidden
// window of their own, which hears the icons' mouse messages.
#include <windowsx.h>

#include <algorithm>
#include <vector>

#include "shell/win32_webview2/menu.hpp"
#include "shell/win32_webview2/text.hpp"
#include "shell/win32_webview2/window.hpp"

namespace wf::shell::win32 {
namespace {

constexpr UINT tray_callback = WM_APP + 3;
// How often the pointer is looked for while over an icon: the shell says
// when it arrives, never when it leaves.
constexpr UINT leave_poll_ms = 100;

LRESULT CALLBACK tray_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Menus*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
        return self->tray_message(hwnd, msg, wparam, lparam);
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

} // namespace

Status Win32Menus::ensure_tray_window() {
    if (tray_window_ != nullptr) {
        return ok();
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = tray_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WrenfoldTray";
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return Error{"cannot register the tray window class: " + system_message(::GetLastError())};
    }
    // A hidden top-level window, not a message-only one: those miss the
    // "TaskbarCreated" broadcast, and a menu needs a window to own it.
    tray_window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                     nullptr, nullptr, wc.hInstance, this);
    if (tray_window_ == nullptr) {
        return Error{"cannot create the tray window: " + system_message(::GetLastError())};
    }
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    return ok();
}

NOTIFYICONDATAW Win32Menus::notify_data(const Tray& tray) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray_window_;
    data.uID = tray.id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_STATE | NIF_SHOWTIP;
    data.uCallbackMessage = tray_callback;
    data.hIcon = tray.icon != nullptr ? tray.icon : ::LoadIconW(nullptr, IDI_APPLICATION);
    const std::wstring tip = widen(tray.plan.tooltip.value_or(tray.plan.title.value_or("")));
    const std::size_t n = std::min(tip.size(), std::size(data.szTip) - 1);
    std::copy_n(tip.begin(), n, data.szTip);
    data.szTip[n] = L'\0';
    data.dwState = tray.plan.visible ? 0 : NIS_HIDDEN;
    data.dwStateMask = NIS_HIDDEN;
    return data;
}

Win32Menus::Tray* Win32Menus::tray_by_id(UINT id) {
    for (auto& [token, tray] : trays_) {
        if (tray.id == id) {
            return &tray;
        }
    }
    return nullptr;
}

Status Win32Menus::tray_add(std::uint64_t token, const menu::TrayPlan& plan) {
    if (trays_.contains(token)) {
        return tray_update(token, plan);
    }
    if (auto status = ensure_tray_window(); !status) {
        return status;
    }
    Tray tray;
    tray.id = next_tray_id_++;
    tray.plan = plan;
    tray.icon =
        plan.icon ? icon_from_rgba(plan.icon->width, plan.icon->height, plan.icon->rgba) : nullptr;
    NOTIFYICONDATAW data = notify_data(tray);
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
        if (tray.icon != nullptr) {
            ::DestroyIcon(tray.icon);
        }
        return Error{"no tray host is running: the taskbar's notification area did not take the "
                     "icon"};
    }
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    trays_.emplace(token, std::move(tray));
    return ok();
}

Status Win32Menus::tray_update(std::uint64_t token, const menu::TrayPlan& plan) {
    auto it = trays_.find(token);
    if (it == trays_.end()) {
        return Error{"no such tray icon"};
    }
    Tray& tray = it->second;
    HICON old = tray.icon;
    tray.plan = plan;
    tray.icon =
        plan.icon ? icon_from_rgba(plan.icon->width, plan.icon->height, plan.icon->rgba) : nullptr;
    NOTIFYICONDATAW data = notify_data(tray);
    const bool changed = ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    if (old != nullptr) {
        ::DestroyIcon(old);
    }
    if (!changed) {
        return Error{"the taskbar's notification area did not take the change"};
    }
    return ok();
}

void Win32Menus::tray_remove(std::uint64_t token) {
    auto it = trays_.find(token);
    if (it == trays_.end()) {
        return;
    }
    NOTIFYICONDATAW data = notify_data(it->second);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    ::KillTimer(tray_window_, it->second.id);
    if (it->second.icon != nullptr) {
        ::DestroyIcon(it->second.icon);
    }
    trays_.erase(it);
}

void Win32Menus::show_tray_menu(const Tray& tray) {
    if (!tray.plan.menu || tray.plan.menu->children.empty()) {
        return;
    }
    // Without the foreground, the menu would not close when the user clicks
    // elsewhere (a documented quirk of notification-area menus).
    ::SetForegroundWindow(tray_window_);
    POINT point{};
    ::GetCursorPos(&point);
    Built built = build(*tray.plan.menu, false, nullptr);
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenuEx(built.menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, point.x,
                           point.y, tray_window_, nullptr));
    ::PostMessageW(tray_window_, WM_NULL, 0, 0);
    if (chosen != 0) {
        dispatch(chosen);
    }
    release(built);
}

LRESULT Win32Menus::tray_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == taskbar_created_ && taskbar_created_ != 0) {
        // Explorer restarted: its notification area starts empty.
        for (auto& [token, tray] : trays_) {
            NOTIFYICONDATAW data = notify_data(tray);
            ::Shell_NotifyIconW(NIM_ADD, &data);
            data.uVersion = NOTIFYICON_VERSION_4;
            ::Shell_NotifyIconW(NIM_SETVERSION, &data);
        }
        return 0;
    }
    if (msg == WM_TIMER) {
        Tray* tray = tray_by_id(static_cast<UINT>(wparam));
        if (tray == nullptr) {
            ::KillTimer(hwnd, wparam);
            return 0;
        }
        NOTIFYICONIDENTIFIER which{};
        which.cbSize = sizeof which;
        which.hWnd = tray_window_;
        which.uID = tray->id;
        RECT rect{};
        POINT pointer{};
        ::GetCursorPos(&pointer);
        if (FAILED(::Shell_NotifyIconGetRect(&which, &rect)) || !::PtInRect(&rect, pointer)) {
            ::KillTimer(hwnd, wparam);
            tray->inside = false;
            report_tray_event(std::find_if(trays_.begin(), trays_.end(),
                                           [&](const auto& t) { return &t.second == tray; })
                                  ->first,
                              {menu::TrayEvent::Type::leave, menu::TrayEvent::Button::left,
                               double(pointer.x), double(pointer.y)});
        }
        return 0;
    }
    if (msg != tray_callback) {
        return ::DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    // NOTIFYICON_VERSION_4: the event and the icon in lparam, the pointer's
    // position in wparam.
    const UINT event = LOWORD(lparam);
    const UINT id = HIWORD(lparam);
    auto found = std::find_if(trays_.begin(), trays_.end(),
                              [&](const auto& t) { return t.second.id == id; });
    if (found == trays_.end()) {
        return 0;
    }
    const std::uint64_t token = found->first;
    Tray& tray = found->second;
    using Type = menu::TrayEvent::Type;
    using Button = menu::TrayEvent::Button;
    menu::TrayEvent report{Type::click, Button::left, double(GET_X_LPARAM(wparam)),
                           double(GET_Y_LPARAM(wparam))};
    switch (event) {
    case WM_LBUTTONUP:
        report_tray_event(token, report);
        if (tray.plan.menu_on_left_click) {
            show_tray_menu(tray);
        }
        break;
    case WM_RBUTTONUP:
        report.button = Button::right;
        report_tray_event(token, report);
        break;
    case WM_MBUTTONUP:
        report.button = Button::middle;
        report_tray_event(token, report);
        break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
        report.type = Type::double_click;
        report.button = event == WM_LBUTTONDBLCLK   ? Button::left
                        : event == WM_RBUTTONDBLCLK ? Button::right
                                                    : Button::middle;
        report_tray_event(token, report);
        break;
    case WM_CONTEXTMENU:
        show_tray_menu(tray);
        break;
    case WM_MOUSEMOVE:
        if (!tray.inside) {
            tray.inside = true;
            report.type = Type::enter;
            ::SetTimer(hwnd, tray.id, leave_poll_ms, nullptr);
            report_tray_event(token, report);
        }
        break;
    default:
        break;
    }
    return 0;
}

} // namespace wf::shell::win32

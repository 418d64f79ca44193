#include "shell/win32_webview2/window.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/win32_webview2/text.hpp"

namespace wf::shell::win32 {
namespace {

constexpr UINT default_dpi = USER_DEFAULT_SCREEN_DPI;

// The DPI functions arrived in Windows 8.1 and 10 (1607). They are looked up
// at run time so that the executable still loads where they are missing; the
// fallbacks are the system-wide DPI and the DPI-unaware frame metrics.
template <class F>
F system_function(HMODULE module, const char* name) {
    if (module == nullptr)
        return nullptr;
    // Through void(*)() to keep -Wcast-function-type quiet: GetProcAddress
    // returns a generic function pointer by design.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

HMODULE user32() {
    static HMODULE module = ::GetModuleHandleW(L"user32.dll");
    return module;
}

HMODULE shcore() {
    // From the system folder only: never a shcore.dll planted beside us.
    static HMODULE module = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module;
}

UINT system_dpi() {
    using Fn = UINT(WINAPI*)();
    static const auto get = system_function<Fn>(user32(), "GetDpiForSystem");
    if (get != nullptr)
        return get();
    HDC dc = ::GetDC(nullptr);
    const int dpi = dc != nullptr ? ::GetDeviceCaps(dc, LOGPIXELSX) : 0;
    if (dc != nullptr)
        ::ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : default_dpi;
}

// What the frame remembers of its definition, owned by the window
// (GWLP_USERDATA) once it exists.
struct FrameState {
    LogicalPx width = 0, height = 0;
    std::optional<LogicalPx> min_width, min_height, max_width, max_height;
    FrameHooks hooks;
    HICON icon = nullptr;
    bool created = false; // set once CreateWindowExW returned the window
    // The DPI the last WM_DPICHANGED named, 0 before the first: the
    // window's own from then on (see window_dpi()).
    UINT dpi = 0;
    // What the frame's styles cannot tell: an undecorated frame has no
    // maximize or minimize box, yet the definition may allow either.
    bool maximizable = true, minimizable = true, closable = true;
    std::optional<std::string> theme;
    // While a page's element fills the screen: the frame's own style and
    // place, to go back to.
    struct Restore {
        DWORD style = 0;
        WINDOWPLACEMENT placement{};
    };
    std::optional<Restore> fullscreen;
};

// Null before WM_NCCREATE and after WM_NCDESTROY.
FrameState* frame_state(HWND hwnd) {
    return reinterpret_cast<FrameState*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void adjust(RECT& rect, DWORD style, DWORD ex_style, UINT dpi) {
    using Fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto for_dpi = system_function<Fn>(user32(), "AdjustWindowRectExForDpi");
    // No menu bar. WS_OVERLAPPED is 0, so the frame and caption bits decide.
    if (for_dpi != nullptr)
        for_dpi(&rect, style, FALSE, ex_style, dpi);
    else
        ::AdjustWindowRectEx(&rect, style, FALSE, ex_style);
}

void apply_limits(HWND hwnd, const FrameState& s, MINMAXINFO& info) {
    if (s.fullscreen)
        return; // the monitor's size, whatever the definition's limits
    const UINT dpi = window_dpi(hwnd);
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    auto outer = [&](std::optional<LogicalPx> w, std::optional<LogicalPx> h) {
        return outer_size(to_physical(w.value_or(0), dpi), to_physical(h.value_or(0), dpi), style,
                          ex_style, dpi);
    };
    if (s.min_width || s.min_height) {
        const SIZE min = outer(s.min_width, s.min_height);
        if (s.min_width)
            info.ptMinTrackSize.x = min.cx;
        if (s.min_height)
            info.ptMinTrackSize.y = min.cy;
    }
    // The system's default maximum is the size of the screen. A window whose
    // definition is larger than a small screen still opens at its size: the
    // limit never falls below it. An explicit maximum replaces it.
    const SIZE max = outer(s.max_width, s.max_height);
    const SIZE initial = outer(s.width, s.height);
    info.ptMaxTrackSize.x = s.max_width ? max.cx : std::max(info.ptMaxTrackSize.x, initial.cx);
    info.ptMaxTrackSize.y = s.max_height ? max.cy : std::max(info.ptMaxTrackSize.y, initial.cy);
}

LRESULT CALLBACK frame_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Nothing before WM_NCCREATE: the first WM_GETMINMAXINFO comes earlier
    // and gets the defaults; create_frame() sizes the window again.
    FrameState* state = frame_state(hwnd);
    if (state == nullptr)
        return ::DefWindowProcW(hwnd, msg, wparam, lparam);

    switch (msg) {
    case WM_GETMINMAXINFO:
        apply_limits(hwnd, *state, *reinterpret_cast<MINMAXINFO*>(lparam));
        return 0;
    case WM_DPICHANGED: {
        // Moved to a monitor with another scale, or the monitor's scale
        // changed. The window's DPI is the one the message names from now
        // on: kept before the window is resized, so that the limits that
        // the resize asks for (WM_GETMINMAXINFO) are already those of the
        // new DPI, whatever the system's own calls answer at this moment.
        if (const UINT dpi = LOWORD(wparam); dpi != 0)
            state->dpi = dpi;
        // Then take the place and size the system proposes, which keep the
        // inner area's logical size.
        const auto* r = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        if (state->hooks.message)
            state->hooks.message(msg, wparam, lparam);
        return 0;
    }
    case WM_CLOSE:
        if (state->hooks.close_requested && state->hooks.close_requested())
            return 0;
        break;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
        if (state->hooks.session_ending) {
            // A copy: the window, and its state with the hook, may be gone
            // by the time it returns.
            auto hook = state->hooks.session_ending;
            return hook(msg, wparam, lparam);
        }
        break;
    case WM_DESTROY:
        if (state->hooks.destroyed)
            state->hooks.destroyed();
        return 0;
    case WM_SIZE:
    case WM_MOVE:
    case WM_MOVING:
    case WM_ACTIVATE: {
        const LRESULT result = ::DefWindowProcW(hwnd, msg, wparam, lparam);
        if (state->hooks.message)
            state->hooks.message(msg, wparam, lparam);
        return result;
    }
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        if (state->icon != nullptr)
            ::DestroyIcon(state->icon);
        // While CreateWindowExW has not returned, create_frame() still owns it.
        if (state->created)
            delete state;
        else
            state->icon = nullptr;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

const wchar_t* frame_class() {
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = frame_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // What the window shows before its web view paints: the system's
        // window colour is white. Kept for the process, as the class is.
        wc.hbrBackground = ::CreateSolidBrush(
            RGB(default_background.r, default_background.g, default_background.b));
        wc.lpszClassName = L"WrenfoldWindow";
        return ::RegisterClassExW(&wc);
    }();
    return atom != 0 ? MAKEINTATOM(atom) : nullptr;
}

// Only our frames keep a FrameState in GWLP_USERDATA.
bool is_frame(HWND hwnd) {
    const wchar_t* cls = frame_class();
    return cls != nullptr && hwnd != nullptr &&
           ::GetClassLongPtrW(hwnd, GCW_ATOM) == reinterpret_cast<ULONG_PTR>(cls);
}

DWORD frame_style(const WindowDefinition& def) {
    DWORD style = def.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_THICKFRAME;
    if (!def.resizable)
        style &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!def.maximizable)
        style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!def.minimizable)
        style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    return style | WS_CLIPCHILDREN;
}

DWORD frame_ex_style(const WindowDefinition& def) {
    DWORD ex = WS_EX_APPWINDOW;
    if (def.always_on_top)
        ex |= WS_EX_TOPMOST;
    if (def.skip_taskbar)
        ex = WS_EX_TOOLWINDOW;
    return ex;
}

} // namespace

void enable_dpi_awareness() {
    using ContextFn = BOOL(WINAPI*)(HANDLE);
    if (auto set = system_function<ContextFn>(user32(), "SetProcessDpiAwarenessContext");
        set != nullptr) {
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, (HANDLE)-4; V1 (-3) on
        // Windows 10 before 1703, which refuses V2.
        if (set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) ||
            set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3))))
            return;
    }
    using AwarenessFn = HRESULT(WINAPI*)(int);
    if (auto set = system_function<AwarenessFn>(shcore(), "SetProcessDpiAwareness");
        set != nullptr && SUCCEEDED(set(2 /* PROCESS_PER_MONITOR_DPI_AWARE */)))
        return;
    ::SetProcessDPIAware();
}

UINT window_dpi(HWND hwnd) {
    // A frame's current DPI is, as documented, the last one WM_DPICHANGED
    // sent it; before the first, the system's word.
    if (is_frame(hwnd)) {
        if (const FrameState* state = frame_state(hwnd); state != nullptr && state->dpi != 0)
            return state->dpi;
    }
    using WindowFn = UINT(WINAPI*)(HWND);
    static const auto for_window = system_function<WindowFn>(user32(), "GetDpiForWindow");
    if (for_window != nullptr) {
        if (const UINT dpi = for_window(hwnd); dpi != 0)
            return dpi;
    }
    return monitor_dpi(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}

UINT monitor_dpi(HMONITOR monitor) {
    using MonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto for_monitor = system_function<MonitorFn>(shcore(), "GetDpiForMonitor");
    if (for_monitor != nullptr && monitor != nullptr) {
        UINT x = 0, y = 0;
        if (SUCCEEDED(for_monitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x != 0)
            return x;
    }
    return system_dpi();
}

std::string system_theme() {
    // Windows 10 1809 and later; where the value is missing (older systems,
    // a user who never opened the setting) apps are shown light.
    DWORD light = 1;
    DWORD size = sizeof light;
    const LSTATUS status = ::RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0 ? "dark" : "light";
}

DWORD frame_style_of(HWND hwnd) {
    const FrameState* state = frame_state(hwnd);
    return state != nullptr && state->fullscreen
               ? state->fullscreen->style
               : static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
}

bool is_fullscreen(HWND hwnd) {
    const FrameState* state = frame_state(hwnd);
    return state != nullptr && state->fullscreen.has_value();
}

// The usual way for a Win32 window: no caption or frame, the monitor's whole
// rectangle, and back to the placement it had (maximized included).
void set_fullscreen(HWND hwnd, bool on) {
    FrameState* state = frame_state(hwnd);
    if (state == nullptr || on == state->fullscreen.has_value())
        return;
    if (on) {
        FrameState::Restore restore;
        restore.style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
        restore.placement.length = sizeof restore.placement;
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (!::GetWindowPlacement(hwnd, &restore.placement) ||
            !::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
            return;
        state->fullscreen = restore;
        const RECT& r = monitor.rcMonitor;
        ::SetWindowLongPtrW(hwnd, GWL_STYLE,
                            static_cast<LONG_PTR>(restore.style & ~WS_OVERLAPPEDWINDOW));
        ::SetWindowPos(hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        return;
    }
    const FrameState::Restore restore = *state->fullscreen;
    state->fullscreen.reset();
    ::SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(restore.style));
    ::SetWindowPlacement(hwnd, &restore.placement);
    ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

FrameFacts frame_facts(HWND hwnd) {
    FrameFacts facts;
    const FrameState* state = frame_state(hwnd);
    const DWORD style = frame_style_of(hwnd);
    const bool resizable = (style & WS_THICKFRAME) != 0;
    facts.enabled = ::IsWindowEnabled(hwnd) != FALSE;
    // The close command of the window menu is what the close box, Alt+F4
    // and the taskbar follow.
    facts.closable = state == nullptr || state->closable;
    if (HMENU menu = ::GetSystemMenu(hwnd, FALSE); menu != nullptr) {
        const UINT item = ::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND);
        if (item != static_cast<UINT>(-1))
            facts.closable = (item & (MF_GRAYED | MF_DISABLED)) == 0;
    }
    // As the shell's own maximize toggle has it, on every platform: a frame
    // that cannot be resized is not maximized either.
    facts.maximizable = (state == nullptr || state->maximizable) && resizable;
    facts.minimizable = state == nullptr || state->minimizable;
    if (state != nullptr && state->theme)
        facts.theme = *state->theme == "dark" ? "dark" : "light";
    else
        facts.theme = system_theme();
    return facts;
}

int to_physical(LogicalPx logical, UINT dpi) {
    return static_cast<int>(std::lround(logical * dpi / default_dpi));
}

SIZE outer_size(int inner_width, int inner_height, DWORD style, DWORD ex_style, UINT dpi) {
    RECT rect{0, 0, inner_width, inner_height};
    adjust(rect, style, ex_style, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

Result<HWND> create_frame(const WindowDefinition& def, const WindowIcon* icon, FrameHooks hooks) {
    const wchar_t* cls = frame_class();
    if (cls == nullptr)
        return Error{"cannot register the window class: " + system_message(::GetLastError())};

    auto state = std::make_unique<FrameState>();
    state->width = def.width;
    state->height = def.height;
    state->min_width = def.min_width;
    state->min_height = def.min_height;
    state->max_width = def.max_width;
    state->max_height = def.max_height;
    state->hooks = std::move(hooks);
    state->maximizable = def.maximizable;
    state->minimizable = def.minimizable;
    state->closable = def.closable;
    state->theme = def.theme;

    const DWORD style = frame_style(def);
    const DWORD ex_style = frame_ex_style(def);
    const UINT dpi = system_dpi();
    const SIZE initial =
        outer_size(to_physical(def.width, dpi), to_physical(def.height, dpi), style, ex_style, dpi);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (def.x && def.y) {
        x = to_physical(*def.x, dpi);
        y = to_physical(*def.y, dpi);
    }
    HWND hwnd =
        ::CreateWindowExW(ex_style, cls, widen(def.title).c_str(), style, x, y, initial.cx,
                          initial.cy, nullptr, nullptr, ::GetModuleHandleW(nullptr), state.get());
    if (hwnd == nullptr)
        return Error{"cannot create the window: " + system_message(::GetLastError())};
    state->created = true;
    FrameState* s = state.release(); // the window's now, freed on WM_NCDESTROY

    // Sized again now that the window knows its monitor, whose DPI may not be
    // the system's, and now that its own size limits apply (the system
    // clamped the first size to the screen before the window had its state).
    const UINT actual = window_dpi(hwnd);
    const SIZE outer = outer_size(to_physical(def.width, actual), to_physical(def.height, actual),
                                  style, ex_style, actual);
    ::SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (def.center && !(def.x && def.y)) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) {
            const RECT& work = mi.rcWork;
            ::SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - outer.cx) / 2,
                           work.top + (work.bottom - work.top - outer.cy) / 2, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (!def.closable)
        ::EnableMenuItem(::GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    if (icon != nullptr) {
        s->icon = icon_from_rgba(icon->width, icon->height, icon->rgba);
        if (s->icon != nullptr) {
            ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(s->icon));
            ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(s->icon));
        }
    }
    return hwnd;
}

void show_frame(HWND hwnd, const WindowDefinition& def) {
    if (!def.visible)
        return;
    if (def.maximized)
        ::ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    else
        ::ShowWindow(hwnd, def.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    if (def.focus)
        ::SetForegroundWindow(hwnd);
    ::UpdateWindow(hwnd);
}

HICON icon_from_rgba(std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> rgba) {
    const std::size_t w = width, h = height;
    if (w == 0 || h == 0 || w > 16384 || h > 16384 || rgba.size() != w * h * 4)
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(w);
    header.bV5Height = -static_cast<LONG>(h); // top-down, like the pixels
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                       DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (color == nullptr || bits == nullptr)
        return nullptr;
    auto* out = static_cast<unsigned char*>(bits);
    for (std::size_t i = 0; i < w * h; ++i) {
        out[i * 4 + 0] = rgba[i * 4 + 2];
        out[i * 4 + 1] = rgba[i * 4 + 1];
        out[i * 4 + 2] = rgba[i * 4 + 0];
        out[i * 4 + 3] = rgba[i * 4 + 3];
    }
    // The AND mask is required but unused for 32-bit images: all opaque.
    const std::vector<unsigned char> zeros(((w + 15) / 16) * 2 * h, 0);
    HBITMAP mask = ::CreateBitmap(static_cast<int>(w), static_cast<int>(h), 1, 1, zeros.data());
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON result = mask != nullptr ? ::CreateIconIndirect(&info) : nullptr;
    if (mask != nullptr)
        ::DeleteObject(mask);
    ::DeleteObject(color);
    return result;
}

} // namespace wf::shell::win32

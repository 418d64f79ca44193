#include "shell/win32_webview2/menu.hpp"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/win32_webview2/backend.hpp"
#include "shell/win32_webview2/text.hpp"
#include "shell/win32_webview2/window.hpp"

namespace wf::shell::win32 {
namespace {

using menu::ItemKind;
using menu::MenuNode;
using menu::Predefined;

constexpr UINT_PTR subclass_id = 0x57464D; // "WFM"
// Command ids of menu items; the rest of the 16 bits stay free for others.
constexpr UINT first_command_id = 0x100;
constexpr UINT last_command_id = 0x7FFF;

constexpr std::array<std::pair<std::string_view, WORD>, 31> named_keys{{
    {"Space", VK_SPACE},
    {"Tab", VK_TAB},
    {"Enter", VK_RETURN},
    {"Escape", VK_ESCAPE},
    {"Backspace", VK_BACK},
    {"Delete", VK_DELETE},
    {"Insert", VK_INSERT},
    {"Home", VK_HOME},
    {"End", VK_END},
    {"PageUp", VK_PRIOR},
    {"PageDown", VK_NEXT},
    {"Up", VK_UP},
    {"Down", VK_DOWN},
    {"Left", VK_LEFT},
    {"Right", VK_RIGHT},
    {"Plus", VK_OEM_PLUS},
    {"Minus", VK_OEM_MINUS},
    {"Equal", VK_OEM_PLUS},
    {"Comma", VK_OEM_COMMA},
    {"Period", VK_OEM_PERIOD},
    {"Slash", VK_OEM_2},
    {"Backslash", VK_OEM_5},
    {"Semicolon", VK_OEM_1},
    {"Quote", VK_OEM_7},
    {"Backquote", VK_OEM_3},
    {"BracketLeft", VK_OEM_4},
    {"BracketRight", VK_OEM_6},
    {"PrintScreen", VK_SNAPSHOT},
    {"Pause", VK_PAUSE},
    {"CapsLock", VK_CAPITAL},
    {"ContextMenu", VK_APPS},
}};

WORD virtual_key(const std::string& key) {
    if (key.size() == 1) {
        return static_cast<WORD>(std::toupper(static_cast<unsigned char>(key[0])));
    }
    if (key.size() >= 2 && key[0] == 'F' && std::isdigit(static_cast<unsigned char>(key[1]))) {
        return static_cast<WORD>(VK_F1 + std::stoi(key.substr(1)) - 1);
    }
    for (const auto& [name, vk] : named_keys) {
        if (name == key) {
            return vk;
        }
    }
    return 0;
}

// "&" marks a mnemonic in menu texts; the page's text is meant literally.
std::wstring menu_text(const MenuNode& node) {
    std::wstring out;
    for (wchar_t c : widen(node.text)) {
        out += c;
        if (c == L'&') {
            out += L'&';
        }
    }
    if (node.accelerator) {
        out += L'\t' + widen(node.accelerator->text());
    }
    return out;
}

// A 32-bit top-down bitmap with premultiplied alpha, the form menus draw
// with transparency, scaled (nearest pixel) to the small icon size.
HBITMAP menu_bitmap(const RgbaImage& image, int side) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return nullptr;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        return nullptr;
    }
    auto* out = static_cast<unsigned char*>(bits);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const std::size_t sx = std::size_t(x) * image.width / side;
            const std::size_t sy = std::size_t(y) * image.height / side;
            const unsigned char* p = &image.rgba[(sy * image.width + sx) * 4];
            unsigned char* q = &out[(std::size_t(y) * side + x) * 4];
            const unsigned a = p[3];
            q[0] = static_cast<unsigned char>(p[2] * a / 255);
            q[1] = static_cast<unsigned char>(p[1] * a / 255);
            q[2] = static_cast<unsigned char>(p[0] * a / 255);
            q[3] = static_cast<unsigned char>(a);
        }
    }
    return bitmap;
}

LRESULT CALLBACK frame_subclass(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                DWORD_PTR data) {
    auto* self = reinterpret_cast<Win32Menus*>(data);
    switch (msg) {
    case WM_COMMAND:
        // From a menu (0) or an accelerator (1), not from a control.
        if (lparam == 0 && HIWORD(wparam) <= 1 && self->dispatch(LOWORD(wparam))) {
            return 0;
        }
        break;
    case WM_GETMINMAXINFO: {
        const LRESULT result = ::DefSubclassProc(hwnd, msg, wparam, lparam);
        self->add_bar_height(hwnd, *reinterpret_cast<MINMAXINFO*>(lparam));
        return result;
    }
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(hwnd, frame_subclass, subclass_id);
        self->on_window_gone(hwnd);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(hwnd, msg, wparam, lparam);
}

int client_height(HWND hwnd) {
    RECT r{};
    ::GetClientRect(hwnd, &r);
    return r.bottom - r.top;
}

} // namespace

menu::MenuPlatform* Win32Backend::menus() {
    if (!menus_) {
        menus_ = std::make_unique<Win32Menus>(
            Win32Menus::Windows{[this](std::string_view label) -> HWND {
                                    auto it = windows_.find(label);
                                    return it == windows_.end() ? nullptr : it->second;
                                },
                                [this] {
                                    std::vector<HWND> all;
                                    for (const auto& [label, hwnd] : windows_) {
                                        all.push_back(hwnd);
                                    }
                                    return all;
                                }});
    }
    return menus_.get();
}

Win32Menus::Win32Menus(Windows windows) : windows_(std::move(windows)) {}

Win32Menus::~Win32Menus() {
    while (!trays_.empty()) {
        tray_remove(trays_.begin()->first);
    }
    if (tray_window_ != nullptr) {
        ::DestroyWindow(tray_window_);
    }
    for (auto& [label, bar] : bars_) {
        if (::IsWindow(bar.hwnd)) {
            ::RemoveWindowSubclass(bar.hwnd, frame_subclass, subclass_id);
            ::SetMenu(bar.hwnd, nullptr);
        }
        release(bar.built);
        if (bar.accel != nullptr) {
            ::DestroyAcceleratorTable(bar.accel);
        }
    }
}

UINT Win32Menus::next_command_id() {
    for (UINT tries = 0; tries <= last_command_id - first_command_id; ++tries) {
        last_command_id_ =
            last_command_id_ >= last_command_id || last_command_id_ < first_command_id
                ? first_command_id
                : last_command_id_ + 1;
        if (!commands_.contains(last_command_id_)) {
            return last_command_id_;
        }
    }
    return 0; // every id in use: more items than any menu shows
}

void Win32Menus::fill(HMENU menu, const MenuNode& node, HWND window, Built& built) {
    for (const MenuNode& child : node.children) {
        if (child.kind == ItemKind::predefined && child.predefined == Predefined::separator) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const std::wstring text = menu_text(child);
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING | MIIM_STATE | MIIM_FTYPE;
        info.fType = MFT_STRING;
        info.fState = (child.enabled ? 0 : MFS_DISABLED) | (child.checked ? MFS_CHECKED : 0);
        info.dwTypeData = const_cast<wchar_t*>(text.c_str());
        if (child.kind == ItemKind::submenu) {
            HMENU sub = ::CreatePopupMenu();
            fill(sub, child, window, built);
            info.fMask |= MIIM_SUBMENU;
            info.hSubMenu = sub;
        } else {
            const UINT id = next_command_id();
            if (id == 0) {
                continue;
            }
            commands_[id] = Command{child.token, child.kind, child.predefined, window, menu};
            built.ids.push_back(id);
            info.fMask |= MIIM_ID;
            info.wID = id;
            if (child.kind == ItemKind::icon && child.icon) {
                if (HBITMAP bitmap = menu_bitmap(*child.icon, ::GetSystemMetrics(SM_CXSMICON))) {
                    built.bitmaps.push_back(bitmap);
                    info.fMask |= MIIM_BITMAP;
                    info.hbmpItem = bitmap;
                }
            }
            if (child.accelerator) {
                const WORD vk = virtual_key(child.accelerator->key);
                const unsigned mods = child.accelerator->modifiers;
                // The Windows key takes no part in accelerator tables.
                if (vk != 0 && (mods & menu::Accelerator::super) == 0) {
                    BYTE flags = FVIRTKEY;
                    if ((mods & menu::Accelerator::ctrl) != 0) {
                        flags |= FCONTROL;
                    }
                    if ((mods & menu::Accelerator::shift) != 0) {
                        flags |= FSHIFT;
                    }
                    if ((mods & menu::Accelerator::alt) != 0) {
                        flags |= FALT;
                    }
                    built.accels.push_back(ACCEL{flags, vk, static_cast<WORD>(id)});
                }
            }
        }
        ::InsertMenuItemW(menu, static_cast<UINT>(::GetMenuItemCount(menu)), TRUE, &info);
    }
}

Win32Menus::Built Win32Menus::build(const MenuNode& node, bool bar, HWND window) {
    Built built;
    built.menu = bar ? ::CreateMenu() : ::CreatePopupMenu();
    fill(built.menu, node, window, built);
    return built;
}

void Win32Menus::release(Built& built) {
    for (UINT id : built.ids) {
        commands_.erase(id);
    }
    built.ids.clear();
    if (built.menu != nullptr) {
        ::DestroyMenu(built.menu); // and its submenus
        built.menu = nullptr;
    }
    for (HBITMAP bitmap : built.bitmaps) {
        ::DeleteObject(bitmap);
    }
    built.bitmaps.clear();
}

Status Win32Menus::set_window_menu(std::string_view window, const MenuNode* node) {
    HWND hwnd = windows_.find(window);
    auto it = bars_.find(window);
    if (hwnd == nullptr) {
        if (node != nullptr) {
            return Error{"window not found: " + std::string(window)};
        }
        return ok();
    }
    const int before = client_height(hwnd);
    Bar bar;
    bar.hwnd = hwnd;
    if (node != nullptr) {
        bar.built = build(*node, true, hwnd);
        if (!bar.built.accels.empty()) {
            bar.accel = ::CreateAcceleratorTableW(bar.built.accels.data(),
                                                  static_cast<int>(bar.built.accels.size()));
        }
    }
    if (!::SetMenu(hwnd, bar.built.menu)) {
        const DWORD code = ::GetLastError();
        release(bar.built);
        if (bar.accel != nullptr) {
            ::DestroyAcceleratorTable(bar.accel);
        }
        return Error{"cannot set the window menu: " + system_message(code)};
    }
    ::DrawMenuBar(hwnd);
    int old_height = 0;
    if (it != bars_.end()) {
        old_height = it->second.height;
        it->second.built.menu =
            ::GetMenu(hwnd) == it->second.built.menu ? nullptr : it->second.built.menu;
        release(it->second.built);
        if (it->second.accel != nullptr) {
            ::DestroyAcceleratorTable(it->second.accel);
        }
        bars_.erase(it);
    } else {
        ::SetWindowSubclass(hwnd, frame_subclass, subclass_id, reinterpret_cast<DWORD_PTR>(this));
    }
    // The bar took its height from the inner area: give it back, unless the
    // screen decides the size.
    const int delta = before - client_height(hwnd);
    bar.height = std::max(0, old_height + delta);
    if (node != nullptr) {
        bars_.emplace(std::string(window), std::move(bar));
    } else {
        ::RemoveWindowSubclass(hwnd, frame_subclass, subclass_id);
    }
    if (delta != 0 && !::IsZoomed(hwnd) && !::IsIconic(hwnd)) {
        RECT outer{};
        ::GetWindowRect(hwnd, &outer);
        ::SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left,
                       outer.bottom - outer.top + delta,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return ok();
}

void Win32Menus::add_bar_height(HWND hwnd, MINMAXINFO& info) const {
    for (const auto& [label, bar] : bars_) {
        if (bar.hwnd == hwnd) {
            // The limits the frame sets are its inner area's, the web
            // view's: the bar comes on top of both.
            info.ptMinTrackSize.y += bar.height;
            info.ptMaxTrackSize.y += bar.height;
        }
    }
}

void Win32Menus::on_window_gone(HWND hwnd) {
    for (auto it = bars_.begin(); it != bars_.end();) {
        if (it->second.hwnd == hwnd) {
            it->second.built.menu = nullptr; // destroyed with the window
            release(it->second.built);
            if (it->second.accel != nullptr) {
                ::DestroyAcceleratorTable(it->second.accel);
            }
            it = bars_.erase(it);
        } else {
            ++it;
        }
    }
}

HACCEL Win32Menus::accelerators(std::string_view window) const {
    auto it = bars_.find(window);
    return it == bars_.end() ? nullptr : it->second.accel;
}

int Win32Menus::bar_height(std::string_view window) const {
    auto it = bars_.find(window);
    return it == bars_.end() ? 0 : it->second.height;
}

bool Win32Menus::translate_accelerator(MSG& msg) {
    for (const auto& [label, bar] : bars_) {
        if (bar.accel != nullptr && (msg.hwnd == bar.hwnd || ::IsChild(bar.hwnd, msg.hwnd)) &&
            ::TranslateAcceleratorW(bar.hwnd, bar.accel, &msg)) {
            return true;
        }
    }
    return false;
}

bool Win32Menus::post_accelerator(HWND window, UINT msg, WPARAM virtual_key) {
    if (msg != WM_KEYDOWN && msg != WM_SYSKEYDOWN) {
        return false;
    }
    const bool ctrl = ::GetKeyState(VK_CONTROL) < 0;
    const bool shift = ::GetKeyState(VK_SHIFT) < 0;
    const bool alt = ::GetKeyState(VK_MENU) < 0;
    for (const auto& [label, bar] : bars_) {
        if (bar.hwnd != window) {
            continue;
        }
        // As TranslateAcceleratorW matches: the key and exactly these
        // modifiers.
        for (const ACCEL& a : bar.built.accels) {
            if ((a.fVirt & FVIRTKEY) != 0 && a.key == virtual_key &&
                ((a.fVirt & FCONTROL) != 0) == ctrl && ((a.fVirt & FSHIFT) != 0) == shift &&
                ((a.fVirt & FALT) != 0) == alt) {
                return ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0) != FALSE;
            }
        }
    }
    return false;
}

bool Win32Menus::dispatch(UINT id) {
    auto it = commands_.find(id);
    if (it == commands_.end()) {
        return false;
    }
    const Command command = it->second; // the handlers may rebuild the menus
    if (command.kind == ItemKind::predefined) {
        run_predefined(command.predefined, command.window);
        return true;
    }
    if (command.kind == ItemKind::check && command.menu != nullptr && ::IsMenu(command.menu)) {
        // The model flips too, and rebuilds; this keeps the open menu right
        // until then.
        const UINT state = ::GetMenuState(command.menu, id, MF_BYCOMMAND);
        ::CheckMenuItem(command.menu, id,
                        MF_BYCOMMAND | ((state & MF_CHECKED) != 0 ? MF_UNCHECKED : MF_CHECKED));
    }
    report_activation(command.token);
    return true;
}

Status Win32Menus::popup(std::string_view window, const MenuNode& node,
                         std::optional<std::pair<double, double>> at) {
    HWND hwnd = windows_.find(window);
    if (hwnd == nullptr) {
        return Error{"window not found: " + std::string(window)};
    }
    POINT point{};
    if (at) {
        const UINT dpi = window_dpi(hwnd);
        point = {to_physical(at->first, dpi), to_physical(at->second, dpi)};
        ::ClientToScreen(hwnd, &point);
    } else {
        ::GetCursorPos(&point);
    }
    Built built = build(node, false, hwnd);
    ::SetLastError(0);
    // Runs its own loop until the menu closes; page commands are served
    // meanwhile (the caller holds no lock).
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenuEx(built.menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, point.x,
                           point.y, hwnd, nullptr));
    const DWORD code = ::GetLastError();
    if (chosen != 0) {
        dispatch(chosen);
    }
    release(built);
    if (chosen == 0 && code != 0) {
        return Error{"the menu could not be opened: " + system_message(code)};
    }
    return ok();
}

void Win32Menus::run_predefined(Predefined which, HWND window) {
    if (window == nullptr || !::IsWindow(window)) {
        auto all = windows_.all();
        window = all.empty() ? nullptr : all.front();
    }
    HWND focus = ::GetFocus();
    const bool focus_inside = focus != nullptr && (focus == window || ::IsChild(window, focus));
    auto edit = [&](UINT msg, WPARAM wparam = 0, LPARAM lparam = 0) {
        if (focus_inside) {
            ::SendMessageW(focus, msg, wparam, lparam);
        }
    };
    switch (which) {
    case Predefined::separator:
        break;
    case Predefined::copy:
        edit(WM_COPY);
        break;
    case Predefined::cut:
        edit(WM_CUT);
        break;
    case Predefined::paste:
        edit(WM_PASTE);
        break;
    case Predefined::select_all:
        edit(EM_SETSEL, 0, -1);
        break;
    case Predefined::undo:
        edit(WM_UNDO);
        break;
    case Predefined::redo:
        edit(WM_USER + 84 /* EM_REDO */);
        break;
    case Predefined::minimize:
        if (window != nullptr) {
            ::ShowWindow(window, SW_MINIMIZE);
        }
        break;
    case Predefined::close_window:
        if (window != nullptr) {
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        }
        break;
    case Predefined::quit:
        // As if the user closed each window: the last one ends the run.
        for (HWND each : windows_.all()) {
            ::PostMessageW(each, WM_CLOSE, 0, 0);
        }
        break;
    case Predefined::about:
        ::MessageBoxW(window, widen(app().name + " " + app().version).c_str(),
                      widen("About " + app().name).c_str(), MB_OK | MB_ICONINFORMATION);
        break;
    }
}

} // namespace wf::shell::win32

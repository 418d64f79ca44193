// The Win32 frame window of one window definition: styles, icon, inner size
// in logical pixels at the monitor's DPI, and size limits. No web view: the
// backend puts one in it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "shell/core/definition.hpp"

namespace wf::shell::win32 {

// Per-monitor DPI awareness (v2 where the system has it): the system then
// leaves scaling to us instead of stretching a 96-DPI bitmap of the window.
void enable_dpi_awareness();

// The DPI of the monitor the window is on; the system's DPI, or 96, on
// systems that cannot tell.
UINT window_dpi(HWND hwnd);

// The effective DPI of a monitor; the system's DPI where it cannot tell.
UINT monitor_dpi(HMONITOR monitor);

// "dark" when the user chose dark mode for apps, else "light".
std::string system_theme();

// What a frame is allowed now, and how it is themed: the definition's theme,
// else the system's.
struct FrameFacts {
    bool closable = true, enabled = true, maximizable = true, minimizable = true;
    std::string theme;
};
FrameFacts frame_facts(HWND hwnd);

// Physical pixels for logical ones at `dpi` (96 is a scale factor of 1).
int to_physical(LogicalPx logical, UINT dpi);

// The outer size of a window with this style whose inner area is
// `inner_width` x `inner_height` physical pixels.
SIZE outer_size(int inner_width, int inner_height, DWORD style, DWORD ex_style, UINT dpi);

// What the frame tells its owner.
struct FrameHooks {
    // Runs when the window is destroyed.
    std::function<void()> destroyed;
    // Sees every message of the window after the frame has handled it (size,
    // DPI, move, activation: what a web view inside must follow).
    std::function<void(UINT msg, WPARAM wparam, LPARAM lparam)> message;
    // A close was asked for (WM_CLOSE: the close button, Alt+F4, the
    // system menu): true when the owner takes it and destroys the window
    // itself later, or not at all; false lets the frame close at once.
    std::function<bool()> close_requested;
    // WM_QUERYENDSESSION and WM_ENDSESSION: the user's session ends (log
    // off, shut down, an installer's Restart Manager). Answers the message;
    // the window may be gone once it returns.
    std::function<LRESULT(UINT msg, WPARAM wparam, LPARAM lparam)> session_ending;
};

// Creates the frame window, hidden, with its inner area at the definition's
// size on the monitor the system places it on. From then on the window keeps
// the definition's minimum and maximum inner size (WM_GETMINMAXINFO) at the
// DPI of whatever monitor it is on.
Result<HWND> create_frame(const WindowDefinition& def, const WindowIcon* icon, FrameHooks hooks);

// A 32-bit icon with straight alpha from rows of RGBA, top row first; null
// when the pixels do not make such an image.
HICON icon_from_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

// Fills the monitor the window is on, without caption or frame, as a page's
// element asks when it goes fullscreen; off, the window gets back the style,
// place and size it had.
void set_fullscreen(HWND hwnd, bool on);
bool is_fullscreen(HWND hwnd);
// The frame's own style: while fullscreen, the one it goes back to.
DWORD frame_style_of(HWND hwnd);

// Shows the window as the definition asks (visible, maximized, focused).
void show_frame(HWND hwnd, const WindowDefinition& def);

} // namespace wf::shell::win32

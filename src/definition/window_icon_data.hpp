#pragma once

// The main window's icon as raw pixels, generated at build time by
// wf-window-icon from the first image of icons/icon.ico (target
// wf_window_icon_data). 32 x 32, rows top to bottom, four bytes per pixel in
// the order red, green, blue, alpha.
namespace wf::generated {

extern const unsigned char window_icon_rgba[4096];
extern const unsigned window_icon_width;
extern const unsigned window_icon_height;

} // namespace wf::generated

// Which of the keys the engine reports while the page has the focus
// (AcceleratorKeyPressed) the host takes, and which stay the page's.
#pragma once

#include <windows.h>

#include <bitset>
#include <functional>

namespace wf::shell::webview2 {

// One key message as the engine reports it.
struct KeyMessage {
    UINT key = 0;         // the virtual key
    bool release = false; // KEY_UP or SYSTEM_KEY_UP
    bool system = false;  // SYSTEM_KEY_DOWN or _UP: Alt held, or F10
    bool repeat = false;  // an auto-repeat of a held key (WasKeyDown)
    bool ctrl = false, shift = false, alt = false;
};

// Keys that are the page's and the engine's, never the host's, whatever a
// window menu binds to them: undo and redo in editable content (which a
// rich editor may take itself) and the engine's reload. Taken for a menu
// accelerator, they would silently stop working in the page.
bool page_key(UINT key, bool ctrl, bool shift, bool alt);

// Decides each key message of one web view: whether the host handles it,
// so that neither the page nor the engine gets it.
//
// A key goes to the window's accelerators (`accelerator`, asked with
// WM_KEYDOWN or WM_SYSKEYDOWN and the key) on its press and on each
// auto-repeat, as the host's own message loop translates a held
// accelerator: a command bound to a key repeats while it is held. Its
// release is never a command; it is handled exactly when its press was,
// so the page sees each key both go down and come up, or neither.
//
// Of the page's keys, a held F5 or Ctrl+R reloads once: its auto-repeats
// are handled (the page could not be used while it reloads ten times a
// second). Undo and redo repeat while held, as in every editor.
class KeyRouting {
  public:
    using Accelerator = std::function<bool(UINT msg, WPARAM virtual_key)>;

    bool handle(const KeyMessage& m, const Accelerator& accelerator);

  private:
    std::bitset<256> taken_; // keys whose press the host took
};

} // namespace wf::shell::webview2

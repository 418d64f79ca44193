// The fake engine's keyboard: which keys the engine reports to the host as
// AcceleratorKeyPressed, with which event kind and key status, and what a
// scenario's "key" line stands for. Plain data, no engine state: included
// by fake_engine.hpp after WebView2.h.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace fake_webview2 {

// Keys that type a character in the US layout: letters, digits, space, the
// punctuation keys and the numeric keypad (NumLock on).
inline bool types_character(UINT vk) {
    return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || vk == VK_SPACE ||
           (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE) || (vk >= VK_OEM_1 && vk <= VK_OEM_3) ||
           (vk >= VK_OEM_4 && vk <= VK_OEM_8) || vk == VK_OEM_102;
}

// As the engine documents it: a key is an accelerator while Ctrl or Alt is
// held, or when it types no character; Shift never is, Escape always. The
// rest (a plain letter, Shift+letter) goes to the page without the host
// hearing of it.
inline bool is_accelerator(UINT vk, bool ctrl, bool alt) {
    if (vk == VK_SHIFT || vk == VK_LSHIFT || vk == VK_RSHIFT)
        return false;
    if (vk == VK_ESCAPE || ctrl || alt)
        return true;
    return !types_character(vk);
}

// Windows makes a key's messages WM_SYSKEYDOWN/UP when Alt is held without
// Ctrl (Ctrl+Alt is AltGr's chord) and for F10, the menu bar's key.
inline bool is_system_key(UINT vk, bool ctrl, bool alt) {
    return (alt && !ctrl) || vk == VK_F10;
}

inline bool is_extended_key(UINT vk) {
    switch (vk) {
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_DIVIDE:
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_NUMLOCK:
    case VK_SNAPSHOT:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
        return true;
    default:
        return false;
    }
}

// One key message as the engine hands it on: its kind, the status the
// window message's LPARAM carries, and that LPARAM itself (repeat count in
// bits 0-15, scan code 16-23, extended 24, Alt 29, previous state 30,
// transition 31).
struct KeyMessage {
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    INT lparam = 0;
};

// `was_down`: an auto-repeat (the key was down before this message); a
// release always was.
inline KeyMessage key_message(UINT vk, UINT scan, bool ctrl, bool alt, bool release,
                              bool was_down) {
    KeyMessage m;
    const bool system = is_system_key(vk, ctrl, alt);
    m.kind = release ? (system ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP
                               : COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP)
                     : (system ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                               : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN);
    m.status.RepeatCount = 1;
    m.status.ScanCode = scan & 0xFF;
    m.status.IsExtendedKey = is_extended_key(vk);
    m.status.IsMenuKeyDown = alt;
    m.status.WasKeyDown = release || was_down;
    m.status.IsKeyReleased = release;
    const unsigned bits = m.status.RepeatCount | (m.status.ScanCode << 16) |
                          (m.status.IsExtendedKey ? 1u << 24 : 0u) | (alt ? 1u << 29 : 0u) |
                          (m.status.WasKeyDown ? 1u << 30 : 0u) | (release ? 1u << 31 : 0u);
    m.lparam = static_cast<INT>(bits);
    return m;
}

// "key VK [ctrl] [shift] [alt] [down|up] [repeat N]", words in any order
// after VK: by default a whole press, the key going down and up again; with
// "repeat N" it is held long enough for N auto-repeats before it is
// released; "down" presses it (or, while it is held, repeats it) and keeps
// it held; "up" releases a held key.
struct KeyLine {
    std::string vk_text; // as written, for the log
    UINT vk = 0;
    bool ctrl = false, shift = false, alt = false;
    bool press = true, release = true;
    int repeats = 0;
    std::string error; // what is wrong with the line; empty when nothing
};

inline KeyLine parse_key_line(const std::string& line) {
    KeyLine k;
    std::istringstream in(line);
    std::string verb;
    in >> verb >> k.vk_text;
    char* end = nullptr;
    const unsigned long vk = std::strtoul(k.vk_text.c_str(), &end, 0);
    if (k.vk_text.empty() || end == nullptr || *end != '\0' || vk == 0 || vk > 0xFE) {
        k.error = "no virtual key";
        return k;
    }
    k.vk = static_cast<UINT>(vk);
    bool down = false, up = false;
    for (std::string word; in >> word;) {
        if (word == "ctrl") {
            k.ctrl = true;
        } else if (word == "shift") {
            k.shift = true;
        } else if (word == "alt") {
            k.alt = true;
        } else if (word == "down") {
            down = true;
        } else if (word == "up") {
            up = true;
        } else if (word == "repeat") {
            std::string n;
            in >> n;
            k.repeats = std::atoi(n.c_str());
            if (k.repeats < 1 || k.repeats > 1000) {
                k.error = "repeat needs a count from 1 to 1000";
                return k;
            }
        } else {
            k.error = "unknown word " + word;
            return k;
        }
    }
    if (down && up) {
        k.error = "down and up at once";
    } else if (up && k.repeats > 0) {
        k.error = "a release does not repeat";
    } else if (down) {
        k.release = false;
    } else if (up) {
        k.press = false;
    }
    return k;
}

} // namespace fake_webview2

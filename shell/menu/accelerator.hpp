// Keyboard accelerators of menu items, as pages write them: modifiers and one
// key joined by "+", e.g. "CmdOrCtrl+Shift+S", "Alt+F4", "Ctrl+Plus".
// Letter case does not count. "CmdOrCtrl" (and its spellings) means Ctrl
// here: only macOS has a Command key of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wf::shell::menu {

inline constexpr std::size_t max_accelerator_bytes = 64;

struct Accelerator {
    enum Modifier : unsigned { ctrl = 1, shift = 2, alt = 4, super = 8 };
    unsigned modifiers = 0;
    // Canonical name: "A".."Z", "0".."9", "F1".."F24", or one of the named
    // keys of accelerator.cpp ("Space", "PageUp", "Plus", ...).
    std::string key;

    // "Ctrl+Shift+S": how menus show it.
    std::string text() const;
    bool operator==(const Accelerator&) const = default;
};

// A clear error for anything that is not exactly modifiers and one key.
Result<Accelerator> parse_accelerator(std::string_view text);

} // namespace wf::shell::menu

/*
 * Turns a written shortcut into modifier bits plus a canonical key name, and back into text for
 * display. parse_accelerator checks the length, splits at '+', looks up the parts before the last
 * as modifiers and hands the last one to key_name; the first problem found ends the parse with an
 * error. "CmdOrCtrl+Shift+S" splits into three parts, gives modifiers 1 | 2 = 3 and key "S", and
 * text() then shows "Ctrl+Shift+S". Both name tables hold lower-case spellings, so input goes
 * through lower() before it is compared.
 */
#include "shell/menu/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace wf::shell::menu {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // The cast to unsigned char matters: std::tolower is undefined for negative values other
        // than EOF, and a plain char above 0x7F can be negative.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Several spellings share one bit, so a repeated modifier is detected by bit and not by spelling.
// A new entry must be in lower case, or it can never match.
constexpr std::array<std::pair<std::string_view, unsigned>, 13> modifier_names{{
    {"ctrl", Accelerator::ctrl},
    {"control", Accelerator::ctrl},
    {"cmdorctrl", Accelerator::ctrl},
    {"cmdorcontrol", Accelerator::ctrl},
    {"commandorctrl", Accelerator::ctrl},
    {"commandorcontrol", Accelerator::ctrl},
    {"shift", Accelerator::shift},
    {"alt", Accelerator::alt},
    {"option", Accelerator::alt},
    {"super", Accelerator::super},
    {"meta", Accelerator::super},
    {"cmd", Accelerator::super},
    {"command", Accelerator::super},
}};

// Spelling (lower case) to canonical name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 49> key_names{{
    {"space", "Space"},
    {"tab", "Tab"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"up", "Up"},
    {"arrowup", "Up"},
    {"down", "Down"},
    {"arrowdown", "Down"},
    {"left", "Left"},
    {"arrowleft", "Left"},
    {"right", "Right"},
    {"arrowright", "Right"},
    {"plus", "Plus"},
    {"minus", "Minus"},
    {"-", "Minus"},
    {"equal", "Equal"},
    {"=", "Equal"},
    {"comma", "Comma"},
    {",", "Comma"},
    {"period", "Period"},
    {".", "Period"},
    {"slash", "Slash"},
    {"/", "Slash"},
    {"backslash", "Backslash"},
    {"\\", "Backslash"},
    {"semicolon", "Semicolon"},
    {";", "Semicolon"},
    {"quote", "Quote"},
    {"'", "Quote"},
    {"backquote", "Backquote"},
    {"`", "Backquote"},
    {"bracketleft", "BracketLeft"},
    {"[", "BracketLeft"},
    {"bracketright", "BracketRight"},
    {"]", "BracketRight"},
    {"printscreen", "PrintScreen"},
    {"pause", "Pause"},
    {"capslock", "CapsLock"},
    {"contextmenu", "ContextMenu"},
}};

std::optional<std::string> key_name(std::string_view spelled) {
    const std::string l = lower(spelled);
    if (l.size() == 1 && std::isalnum(static_cast<unsigned char>(l[0]))) {
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(l[0]))));
    }
    if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' &&
        std::all_of(l.begin() + 1, l.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // At most two digits get here, so std::stoi can neither overflow nor throw. "F4" gives 4;
        // "F25" is out of range and "F04" is refused for its leading zero. A lone "f" has already
        // been returned above as the letter key "F".
        const int n = std::stoi(l.substr(1));
        if (n >= 1 && n <= 24 && l[1] != '0') {
            return "F" + std::to_string(n);
        }
        return std::nullopt;
    }
    for (const auto& [spelling, name] : key_names) {
        if (spelling == l) {
            return std::string(name);
        }
    }
    return std::nullopt;
}

} // namespace

// The order comes from this list, not from the bit values or from what was typed: "Shift+Alt+F4"
// has modifiers 2 | 4 = 6 and comes out as "Alt+Shift+F4".
std::string Accelerator::text() const {
    std::string out;
    for (auto [bit, name] : {std::pair{ctrl, "Ctrl"}, std::pair{alt, "Alt"},
                             std::pair{shift, "Shift"}, std::pair{super, "Super"}}) {
        if ((modifiers & bit) != 0) {
            out += name;
            out += '+';
        }
    }
    return out + key;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
    auto refuse = [&](const std::string& why) {
        // The text comes from a page: quote it only when it is short and
        // printable ASCII, so the error stays readable.
        std::string shown = "the accelerator";
        if (text.size() <= max_accelerator_bytes &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
            shown += " \"" + std::string(text) + "\"";
        }
        return Error{shown + " " + why +
                     "; expected modifiers and one key joined by '+', e.g. \"CmdOrCtrl+Shift+S\""};
    };
    if (text.empty()) {
        return refuse("is empty");
    }
    if (text.size() > max_accelerator_bytes) {
        return refuse("is longer than " + std::to_string(max_accelerator_bytes) + " bytes");
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        // After a trailing '+', start equals text.size(), where substr is still valid and yields
        // an empty part. "Ctrl+" therefore gives "Ctrl" and "", and the missing key is reported
        // after the loop.
        parts.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    Accelerator out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // Parts are not trimmed, so "Ctrl + S" fails on "ctrl " with its trailing space. "Ctrl++"
        // splits into "Ctrl", "" and "", and the empty middle part is refused here.
        const std::string l = lower(parts[i]);
        const auto* found = std::find_if(modifier_names.begin(), modifier_names.end(),
                                         [&](const auto& m) { return m.first == l; });
        if (found == modifier_names.end()) {
            return refuse(parts[i].empty() ? "has an empty part (write \"Plus\" for the + key)"
                                           : "has an unknown modifier");
        }
        // Aliases count as the same modifier: "Ctrl+Control+A" is refused because both names map
        // to bit 1.
        if ((out.modifiers & found->second) != 0) {
            return refuse("names a modifier twice");
        }
        out.modifiers |= found->second;
    }
    if (parts.back().empty()) {
        return refuse("has no key (write \"Plus\" for the + key)");
    }
    auto key = key_name(parts.back());
    if (!key) {
        return refuse("has an unknown key");
    }
    out.key = std::move(*key);
    return out;
}

} // namespace wf::shell::menu

#include "shell/win32_webview2/key_routing.hpp"

namespace wf::shell::webview2 {

bool page_key(UINT key, bool ctrl, bool shift, bool alt) {
    if (alt)
        return false;
    if (ctrl && (key == 'Z' || key == 'R'))
        return true; // undo, redo (with Shift); reload
    if (ctrl && !shift && key == 'Y')
        return true; // redo
    return key == VK_F5;
}

namespace {

bool reload_key(const KeyMessage& m) {
    return !m.alt && (m.key == VK_F5 || (m.ctrl && m.key == 'R'));
}

} // namespace

bool KeyRouting::handle(const KeyMessage& m, const Accelerator& accelerator) {
    if (m.key >= taken_.size())
        return false;
    if (m.release) {
        const bool taken = taken_.test(m.key);
        taken_.reset(m.key);
        return taken;
    }
    bool take = false;
    if (page_key(m.key, m.ctrl, m.shift, m.alt))
        take = m.repeat && reload_key(m);
    else if (accelerator)
        take = accelerator(m.system ? WM_SYSKEYDOWN : WM_KEYDOWN, m.key);
    // The press decides the release; a repeat of a page key the host
    // swallowed leaves the press the page's.
    if (!m.repeat)
        taken_.set(m.key, take);
    return take;
}

} // namespace wf::shell::webview2

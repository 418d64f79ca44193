// Keys: what the engine reports as AcceleratorKeyPressed and what it does
// with a key itself.
#include "fake_engine.hpp"

namespace fake_webview2::detail {

const ICoreWebView2AcceleratorKeyPressedEventArgsVtbl* key_args_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2AcceleratorKeyPressedEventArgsVtbl>();
        t.get_KeyEventKind = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                                COREWEBVIEW2_KEY_EVENT_KIND* out) -> HRESULT {
            *out = self<KeyArgs>(This)->message.kind;
            return S_OK;
        };
        t.get_VirtualKey = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                              UINT* out) -> HRESULT {
            *out = self<KeyArgs>(This)->key;
            return S_OK;
        };
        t.get_KeyEventLParam = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                                  INT* out) -> HRESULT {
            *out = self<KeyArgs>(This)->message.lparam;
            return S_OK;
        };
        t.get_PhysicalKeyStatus = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                                     COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) -> HRESULT {
            *out = self<KeyArgs>(This)->message.status;
            return S_OK;
        };
        t.get_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                           BOOL* out) -> HRESULT {
            *out = self<KeyArgs>(This)->handled;
            return S_OK;
        };
        t.put_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                           BOOL handled) -> HRESULT {
            self<KeyArgs>(This)->handled = handled;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// Keys held down now (by a "key ... down" line), each with whether the host
// took its press.
std::map<UINT, bool>& held_keys() {
    static std::map<UINT, bool> keys;
    return keys;
}

// One key message while the web view has the focus. The keystroke goes to
// the browser process, never to the host's message queue; the host hears of
// it only as AcceleratorKeyPressed, with the modifiers down in the thread's
// key state. Answers whether the host handled it.
bool raise_key(const fake_webview2::KeyLine& k, bool release, bool was_down) {
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    BYTE pressed[256];
    std::memcpy(pressed, keys, sizeof keys);
    if (k.ctrl)
        pressed[VK_CONTROL] = 0x80;
    if (k.shift)
        pressed[VK_SHIFT] = 0x80;
    if (k.alt)
        pressed[VK_MENU] = 0x80;
    ::SetKeyboardState(pressed);
    Controller* c = static_cast<Controller*>(state().controller);
    auto* a = create<KeyArgs>(key_args_vtbl(), "AcceleratorKeyPressedEventArgs",
                              {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs});
    a->key = k.vk;
    a->message = fake_webview2::key_message(k.vk, ::MapVirtualKeyW(k.vk, MAPVK_VK_TO_VSC), k.ctrl,
                                            k.alt, release, was_down);
    auto* args = iface<KeyArgs, ICoreWebView2AcceleratorKeyPressedEventArgs>(a);
    if (c != nullptr)
        raise<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            c->keys, iface<Controller, ICoreWebView2Controller>(c), args);
    ::SetKeyboardState(keys);
    const bool handled = a->handled != FALSE;
    release_if(args);
    return handled;
}

// What the engine does with a key going down that the host left alone (the
// page did not take it either): on every such message, auto-repeats too.
// Editing keys always work, whatever the browser's own keys are set to;
// those (Back, reload, zoom) only while they are on, and zooming only while
// zoom control is on too.
void engine_key_action(const fake_webview2::KeyLine& k) {
    State& s = state();
    const UINT key = k.vk;
    const bool ctrl = k.ctrl, alt = k.alt, shift = k.shift;
    if (ctrl && !alt && (key == 'Z' || (key == 'Y' && !shift))) {
        log(key == 'Z' && !shift ? "page edit undo" : "page edit redo");
    } else if (!alt && (key == VK_F5 || (ctrl && key == 'R'))) {
        if (!s.browser_keys) {
            log("key reload off");
            return;
        }
        log("key reload " + s.top_source);
        end_busy("reloaded");
        later([] { start_navigation(state().top_source, COREWEBVIEW2_NAVIGATION_KIND_RELOAD); });
    } else if (ctrl && !alt &&
               (key == VK_OEM_PLUS || key == VK_OEM_MINUS || key == VK_ADD || key == VK_SUBTRACT ||
                key == '0')) {
        log(s.browser_keys && s.zoom_control ? "page zoomed" : "zoom off");
    } else if (alt && key == VK_LEFT && s.browser_keys) {
        move_in_history(-1); // the browser's own Back
    }
}

// A "key" line (fake_webview2::parse_key_line): the press, its
// auto-repeats and the release, each its own message. A key the engine
// counts no accelerator raises nothing at all. The page sees a key's
// release only if it saw its press: a host that takes one and not the
// other leaves the page with a key that never went down or never comes up.
void press_key(const std::string& line) {
    const fake_webview2::KeyLine k = fake_webview2::parse_key_line(line);
    if (!k.error.empty()) {
        log("SCENARIO " + k.error + ": " + line);
        return;
    }
    if (!fake_webview2::is_accelerator(k.vk, k.ctrl, k.alt)) {
        log("key " + k.vk_text + " to the page: no accelerator");
        if (k.release)
            held_keys().erase(k.vk);
        return;
    }
    const auto down = [&](bool repeat) {
        const bool handled = raise_key(k, false, repeat);
        log("key " + k.vk_text + (repeat ? " repeat" : "") +
            (handled ? " handled by the host" : " to the page"));
        if (!repeat)
            held_keys()[k.vk] = handled;
        if (!handled)
            engine_key_action(k);
    };
    if (k.press)
        down(held_keys().count(k.vk) != 0);
    for (int i = 0; i < k.repeats; ++i)
        down(true);
    if (!k.release)
        return;
    auto held = held_keys().find(k.vk);
    if (held == held_keys().end()) {
        log("SCENARIO key " + k.vk_text + " is not held: " + line);
        return;
    }
    const bool press_handled = held->second;
    held_keys().erase(held);
    const bool handled = raise_key(k, true, true);
    log("key " + k.vk_text + " up" + (handled ? " handled by the host" : " to the page"));
    if (handled != press_handled)
        fault("key " + k.vk_text +
              (press_handled ? ": the host took its press but left its release to the page"
                             : ": the host took the release of a press it left to the page"));
}

} // namespace fake_webview2::detail

// Keys and focus: the host's accelerators while the page has the keyboard.
#include "shell/win32_webview2/engine_impl.hpp"

namespace wf::shell::webview2 {

using namespace engine_detail;

HRESULT Engine::Impl::subscribe_keys() {
    std::weak_ptr<Impl> weak = weak_from_this();
    EventRegistrationToken token{};
    // While the page has the focus, keystrokes go to the browser
    // process: the host's own accelerators are seen here or not at all.
    HRESULT hr = controller->add_AcceleratorKeyPressed(
        AcceleratorKeyPressed::make([weak](ICoreWebView2Controller*,
                                           ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            auto self = weak.lock();
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
            KeyMessage m;
            if (!self || FAILED(args->get_KeyEventKind(&kind)) ||
                FAILED(args->get_VirtualKey(&m.key)) ||
                FAILED(args->get_PhysicalKeyStatus(&status)))
                return S_OK;
            m.release = kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP ||
                        kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
            m.system = kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN ||
                       kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
            m.repeat = !m.release && status.WasKeyDown;
            m.ctrl = ::GetKeyState(VK_CONTROL) < 0;
            m.shift = ::GetKeyState(VK_SHIFT) < 0;
            m.alt = ::GetKeyState(VK_MENU) < 0;
            if (self->keys.handle(m, self->callbacks.accelerator))
                args->put_Handled(TRUE);
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    return S_OK;
}

} // namespace wf::shell::webview2

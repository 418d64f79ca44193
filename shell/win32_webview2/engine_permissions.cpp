// Permissions: every request a page makes is answered here, from our table.
#include "shell/win32_webview2/engine_impl.hpp"

namespace wf::shell::webview2 {

using namespace engine_detail;

namespace {

EnginePermission permission_of(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
        return EnginePermission::microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
        return EnginePermission::camera;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
        return EnginePermission::geolocation;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
        return EnginePermission::notifications;
    case COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS:
        return EnginePermission::sensors;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
        return EnginePermission::clipboard_read;
    case COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS:
        return EnginePermission::automatic_downloads;
    case COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE:
        return EnginePermission::file_system;
    case COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY:
        return EnginePermission::autoplay;
    case COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS:
        return EnginePermission::local_fonts;
    case COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES:
        return EnginePermission::midi_sysex;
    case COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT:
        return EnginePermission::window_management;
    default:
        return EnginePermission::other; // a kind newer than this build
    }
}

// Answered at once, in the handler: left unanswered, the engine puts its
// own prompt in front of the user and keeps the choice in the profile, so
// an answer given once would outlive the table that gave it. A frame's
// request reaches this handler too, since no frame handler marks it handled.
void answer_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (FAILED(args->get_PermissionKind(&kind)))
        kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    const bool allow = engine_permission_answer(permission_of(kind)) == EngineAnswer::allow;
    auto kept = ComPtr<ICoreWebView2PermissionRequestedEventArgs>(args)
                    .as<ICoreWebView2PermissionRequestedEventArgs3>(
                        IID_ICoreWebView2PermissionRequestedEventArgs3);
    if (kept)
        kept->put_SavesInProfile(FALSE);
    args->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                          : COREWEBVIEW2_PERMISSION_STATE_DENY);
}

} // namespace

HRESULT Engine::Impl::subscribe_permissions() {
    EventRegistrationToken token{};
    HRESULT hr = webview->add_PermissionRequested(
        PermissionRequested::make([](ICoreWebView2*,
                                     ICoreWebView2PermissionRequestedEventArgs* args) {
            answer_permission(args);
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    return S_OK;
}

} // namespace wf::shell::webview2

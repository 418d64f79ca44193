// What pages get when they ask the engine itself for one of the browser's
// powers: the shared table's answer, at once, for every kind the engine
// names. Left alone, WebKitGTK answers each kind in its own way (each
// request type has a default of its own), and a change of its defaults
// would change what pages get.
#include <string_view>

#include "shell/backend/engine_permissions.hpp"
#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

EngineAnswer worst(EngineAnswer a, EngineAnswer b) {
    return a == EngineAnswer::deny || b == EngineAnswer::deny ? EngineAnswer::deny
                                                              : EngineAnswer::allow;
}

// The engine's request types, in the shared table's terms. User media is
// told apart below: one request can ask for a camera and a microphone.
struct RequestKind {
    GType (*type)();
    EnginePermission kind;
};
const RequestKind request_kinds[] = {
    {webkit_geolocation_permission_request_get_type, EnginePermission::geolocation},
    {webkit_notification_permission_request_get_type, EnginePermission::notifications},
    {webkit_pointer_lock_permission_request_get_type, EnginePermission::pointer_lock},
    {webkit_clipboard_permission_request_get_type, EnginePermission::clipboard_read},
    {webkit_website_data_access_permission_request_get_type, EnginePermission::storage_access},
    {webkit_media_key_system_permission_request_get_type, EnginePermission::media_keys},
    {webkit_device_info_permission_request_get_type, EnginePermission::device_info},
    {webkit_install_missing_media_plugins_permission_request_get_type, EnginePermission::other},
};

EngineAnswer answer_for(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        EngineAnswer answer = EngineAnswer::allow;
        bool named = false;
        if (webkit_user_media_permission_is_for_video_device(media)) {
            answer = worst(answer, engine_permission_answer(EnginePermission::camera));
            named = true;
        }
        if (webkit_user_media_permission_is_for_audio_device(media)) {
            answer = worst(answer, engine_permission_answer(EnginePermission::microphone));
            named = true;
        }
        // The screen, or a device of no kind we know.
        if (webkit_user_media_permission_is_for_display_device(media) || !named) {
            answer = worst(answer, engine_permission_answer(EnginePermission::other));
        }
        return answer;
    }
    for (const RequestKind& k : request_kinds) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(request, k.type())) {
            return engine_permission_answer(k.kind);
        }
    }
    return engine_permission_answer(EnginePermission::other);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (answer_for(request) == EngineAnswer::allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

// navigator.permissions.query() names, as the Permissions API spells them.
struct NamedKind {
    std::string_view name;
    EnginePermission kind;
};
constexpr NamedKind query_names[] = {
    {"camera", EnginePermission::camera},
    {"microphone", EnginePermission::microphone},
    {"geolocation", EnginePermission::geolocation},
    {"notifications", EnginePermission::notifications},
    {"push", EnginePermission::notifications},
    {"accelerometer", EnginePermission::sensors},
    {"gyroscope", EnginePermission::sensors},
    {"magnetometer", EnginePermission::sensors},
    {"ambient-light-sensor", EnginePermission::sensors},
    {"clipboard-read", EnginePermission::clipboard_read},
    {"local-fonts", EnginePermission::local_fonts},
    {"midi", EnginePermission::midi_sysex},
    {"window-management", EnginePermission::window_management},
    {"storage-access", EnginePermission::storage_access},
    {"top-level-storage-access", EnginePermission::storage_access},
    {"pointer-lock", EnginePermission::pointer_lock},
};

// The state a query reports is the answer a request would get, so a page
// that checks first is told "denied" instead of "prompt" and asks no more.
gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
    const char* name = webkit_permission_state_query_get_name(query);
    EnginePermission kind = EnginePermission::other;
    for (const NamedKind& n : query_names) {
        if (name != nullptr && n.name == name) {
            kind = n.kind;
            break;
        }
    }
    webkit_permission_state_query_finish(query,
                                         engine_permission_answer(kind) == EngineAnswer::allow
                                             ? WEBKIT_PERMISSION_STATE_GRANTED
                                             : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

} // namespace

void answer_engine_permissions(WebKitWebView* webview) {
    g_signal_connect(webview, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(webview, "query-permission-state", G_CALLBACK(on_query_permission_state),
                     nullptr);
}

} // namespace wf::shell::gtk

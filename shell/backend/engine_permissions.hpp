// What the launcher answers when a page asks the engine itself, not the host,
// for one of the browser's own powers: the camera, the microphone, the
// location, notifications, reading the clipboard without a paste, and so on.
//
// The engines disagree when nobody answers: WebKitGTK denies most of them
// quietly, WebView2 puts a prompt of its own in front of the user, naming an
// address the user never typed ("http://127.0.0.1:5000 wants to use your
// camera"), and keeps the choice in the profile. Pages get none of the host's
// commands unless they are the launcher's own, and the launcher's own pages
// need none of these powers; so both backends answer every request from this
// one table, the same way on both engines, without a prompt and without
// remembering the answer.
#pragma once

namespace wf::shell {

// The engines' kinds, folded into one list. A backend maps each kind its
// engine names onto one of these, and anything it cannot place onto `other`.
enum class EnginePermission {
    camera,
    microphone,
    geolocation,
    notifications,
    sensors,
    clipboard_read,
    file_system,
    local_fonts,
    midi_sysex,
    window_management,
    storage_access,
    media_keys,
    device_info,
    automatic_downloads,
    pointer_lock,
    autoplay,
    other,
};

enum class EngineAnswer { deny, allow };

constexpr EngineAnswer engine_permission_answer(EnginePermission kind) {
    switch (kind) {
    // Neither gives anything of the machine away, and WebKitGTK grants both
    // unasked: a captured pointer stays inside the page and Escape gives it
    // back; media that start on their own only play what the page has.
    case EnginePermission::pointer_lock:
    case EnginePermission::autoplay:
        return EngineAnswer::allow;
    default:
        return EngineAnswer::deny;
    }
}

} // namespace wf::shell

// Permissions and downloads.
#include "fake_engine.hpp"

namespace fake_webview2::detail {

// Requests whose handler took a deferral and has not completed it yet.
int& permissions_pending() {
    static int n = 0;
    return n;
}

const std::map<std::string, COREWEBVIEW2_PERMISSION_KIND>& permission_kinds() {
    static const std::map<std::string, COREWEBVIEW2_PERMISSION_KIND> kinds{
        {"unknown-permission", COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION},
        {"microphone", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE},
        {"camera", COREWEBVIEW2_PERMISSION_KIND_CAMERA},
        {"geolocation", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION},
        {"notifications", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS},
        {"other-sensors", COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS},
        {"clipboard-read", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ},
        {"multiple-automatic-downloads", COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS},
        {"file-read-write", COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE},
        {"autoplay", COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY},
        {"local-fonts", COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS},
        {"midi-system-exclusive-messages",
         COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES},
        {"window-management", COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT},
    };
    return kinds;
}

// The engine acts on the state once the handlers have returned, or once
// the deferral one of them took completes.
void decide_permission(PermissionArgs* a) {
    a->decided = true;
    const std::string what = a->kind_name + " " + a->uri;
    switch (a->answer) {
    case COREWEBVIEW2_PERMISSION_STATE_ALLOW:
    case COREWEBVIEW2_PERMISSION_STATE_DENY:
        log("permission " + what +
            (a->answer == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? " allowed" : " denied") +
            (a->saves ? " (kept in the profile)" : ""));
        break;
    default:
        log("PERMISSION PROMPT " + what); // the engine asks the user
    }
    if (a->then)
        std::exchange(a->then, nullptr)(a->answer);
}

const ICoreWebView2PermissionRequestedEventArgs3Vtbl* permission_args_vtbl() {
    using Args = ICoreWebView2PermissionRequestedEventArgs3;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2PermissionRequestedEventArgs3Vtbl>();
        t.get_Uri = [](Args* This, LPWSTR* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("PermissionRequested get_Uri");
            *out = co_string(self<PermissionArgs>(This)->uri);
            return S_OK;
        };
        t.get_PermissionKind = [](Args* This, COREWEBVIEW2_PERMISSION_KIND* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("PermissionRequested get_PermissionKind");
            *out = self<PermissionArgs>(This)->kind;
            return S_OK;
        };
        t.get_IsUserInitiated = [](Args* This, BOOL* out) -> HRESULT {
            *out = self<PermissionArgs>(This)->user;
            return S_OK;
        };
        t.get_State = [](Args* This, COREWEBVIEW2_PERMISSION_STATE* out) -> HRESULT {
            *out = self<PermissionArgs>(This)->answer;
            return S_OK;
        };
        t.put_State = [](Args* This, COREWEBVIEW2_PERMISSION_STATE state) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("PermissionRequested put_State");
            PermissionArgs* a = self<PermissionArgs>(This);
            if (a->decided) {
                // The engine has acted on the request: the answer is lost.
                fault("permission state set after the request was decided: " + a->kind_name);
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            }
            a->answer = state;
            return S_OK;
        };
        t.GetDeferral = [](Args* This, ICoreWebView2Deferral** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("PermissionRequested GetDeferral");
            PermissionArgs* a = self<PermissionArgs>(This);
            ++a->refs;
            a->deferred = true;
            ++permissions_pending();
            *out = make_deferral([a] {
                --permissions_pending();
                decide_permission(a);
                release_if(iface<PermissionArgs, ICoreWebView2PermissionRequestedEventArgs>(a));
            });
            return S_OK;
        };
        t.get_Handled = [](Args* This, BOOL* out) -> HRESULT {
            *out = self<PermissionArgs>(This)->handled;
            return S_OK;
        };
        t.put_Handled = [](Args* This, BOOL value) -> HRESULT {
            self<PermissionArgs>(This)->handled = value != FALSE;
            return S_OK;
        };
        t.get_SavesInProfile = [](Args* This, BOOL* out) -> HRESULT {
            *out = self<PermissionArgs>(This)->saves;
            return S_OK;
        };
        t.put_SavesInProfile = [](Args* This, BOOL value) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("PermissionRequested put_SavesInProfile");
            self<PermissionArgs>(This)->saves = value != FALSE;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// Asks the host, as the engine does; `then` gets the answer once decided
// (DEFAULT: the user was put before the engine's prompt).

// "permission KIND URI [user]"
void request_permission(const std::string& line) {
    const auto w = words(line, 4);
    auto kind = permission_kinds().find(w[1]);
    if (kind == permission_kinds().end() || w[2].empty()) {
        log("SCENARIO bad permission line " + line);
        return;
    }
    ask_permission(w[1], kind->second, w[2], w[3] == "user", nullptr);
}

void ask_permission(const std::string& kind_name, COREWEBVIEW2_PERMISSION_KIND kind,
                    const std::string& uri, bool user,
                    std::function<void(COREWEBVIEW2_PERMISSION_STATE)> then) {
    auto* a = create<PermissionArgs>(permission_args_vtbl(), "PermissionRequestedEventArgs",
                                     {&IID_ICoreWebView2PermissionRequestedEventArgs,
                                      &IID_ICoreWebView2PermissionRequestedEventArgs2,
                                      &IID_ICoreWebView2PermissionRequestedEventArgs3});
    a->kind_name = kind_name;
    a->kind = kind;
    a->uri = uri;
    a->user = user;
    a->then = std::move(then);
    auto* args = iface<PermissionArgs, ICoreWebView2PermissionRequestedEventArgs>(a);
    raise<ICoreWebView2PermissionRequestedEventHandler>(
        event("PermissionRequested"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    if (!a->deferred)
        decide_permission(a);
    release_if(args);
}

std::wstring downloads_folder() {
    std::string dir = env(L"WF_FAKE_WEBVIEW2_DOWNLOADS");
    if (dir.empty())
        dir = env(L"USERPROFILE") + "\\Downloads";
    return widen(dir);
}

// The engine's own choice: the suggested name, else the address's last
// segment; "name (1).ext" and on while a file of that name is there.
std::wstring free_download_path(const std::string& uri, const std::string& suggested) {
    std::string name = suggested;
    if (name.empty()) {
        std::string path = uri.substr(0, uri.find_first_of("?#"));
        name = path.substr(path.find_last_of('/') + 1);
    }
    if (name.empty())
        name = "download";
    const std::wstring folder = downloads_folder();
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring wide = widen(name);
    const std::size_t dot = wide.find_last_of(L'.');
    const std::wstring stem = dot == std::wstring::npos || dot == 0 ? wide : wide.substr(0, dot);
    const std::wstring ext = dot == std::wstring::npos || dot == 0 ? L"" : wide.substr(dot);
    for (int n = 0; n < 100; ++n) {
        const std::wstring candidate =
            folder + L"\\" + (n == 0 ? wide : stem + L" (" + std::to_wstring(n) + L")" + ext);
        if (::GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES)
            return candidate;
    }
    return folder + L"\\" + wide;
}

const ICoreWebView2DownloadOperationVtbl* download_operation_vtbl() {
    using Op = ICoreWebView2DownloadOperation;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2DownloadOperationVtbl>();
        t.get_Uri = [](Op* This, LPWSTR* out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("DownloadOperation get_Uri");
            *out = co_string(self<DownloadOperation>(This)->uri);
            return S_OK;
        };
        t.get_ContentDisposition = [](Op* This, LPWSTR* out) -> HRESULT {
            const std::string& name = self<DownloadOperation>(This)->suggested;
            *out = co_string(name.empty() ? "" : "attachment; filename=\"" + name + "\"");
            return S_OK;
        };
        t.get_ResultFilePath = [](Op* This, LPWSTR* out) -> HRESULT {
            *out = co_string(narrow(self<DownloadOperation>(This)->path.c_str()));
            return S_OK;
        };
        t.get_State = [](Op*, COREWEBVIEW2_DOWNLOAD_STATE* out) -> HRESULT {
            *out = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

void finish_download(DownloadArgs* a) {
    DownloadOperation* op = a->operation;
    if (a->cancel) {
        log("download cancelled " + op->uri);
        return;
    }
    HANDLE file = ::CreateFileW(op->path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        log("download failed " + op->uri + " " + narrow(op->path.c_str()));
        return;
    }
    const std::string body = "download of " + op->uri;
    DWORD written = 0;
    ::WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
    ::CloseHandle(file);
    log("download saved " + op->uri + " " + narrow(op->path.c_str()));
    if (!a->handled)
        log("download list shown"); // the engine's own
}

const ICoreWebView2DownloadStartingEventArgsVtbl* download_args_vtbl() {
    using Args = ICoreWebView2DownloadStartingEventArgs;
    static const auto v = [] {
        auto t = base_table<ICoreWebView2DownloadStartingEventArgsVtbl>();
        t.get_DownloadOperation = [](Args* This, ICoreWebView2DownloadOperation** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("DownloadStarting get_DownloadOperation");
            DownloadOperation* op = self<DownloadArgs>(This)->operation;
            ++op->refs;
            *out = iface<DownloadOperation, ICoreWebView2DownloadOperation>(op);
            return S_OK;
        };
        t.get_Cancel = [](Args* This, BOOL* out) -> HRESULT {
            *out = self<DownloadArgs>(This)->cancel;
            return S_OK;
        };
        t.put_Cancel = [](Args* This, BOOL value) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("DownloadStarting put_Cancel");
            self<DownloadArgs>(This)->cancel = value != FALSE;
            return S_OK;
        };
        t.get_ResultFilePath = [](Args* This, LPWSTR* out) -> HRESULT {
            *out = co_string(narrow(self<DownloadArgs>(This)->operation->path.c_str()));
            return S_OK;
        };
        t.put_ResultFilePath = [](Args* This, LPCWSTR path) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("DownloadStarting put_ResultFilePath");
            self<DownloadArgs>(This)->operation->path = path != nullptr ? path : L"";
            return S_OK;
        };
        t.get_Handled = [](Args* This, BOOL* out) -> HRESULT {
            *out = self<DownloadArgs>(This)->handled;
            return S_OK;
        };
        t.put_Handled = [](Args* This, BOOL value) -> HRESULT {
            self<DownloadArgs>(This)->handled = value != FALSE;
            return S_OK;
        };
        t.GetDeferral = [](Args* This, ICoreWebView2Deferral** out) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("DownloadStarting GetDeferral");
            DownloadArgs* a = self<DownloadArgs>(This);
            ++a->refs;
            *out = make_deferral([a] {
                finish_download(a);
                release_if(iface<DownloadArgs, ICoreWebView2DownloadStartingEventArgs>(a));
            });
            a->deferred = true;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// "download URI [NAME]": one the user started (a click on a link or a
// button); "auto-download URI [NAME]": one the page started by itself. As
// Chromium's download limiter does, a document's first download without a
// gesture goes ahead; for each later one the engine asks
// (MULTIPLE_AUTOMATIC_DOWNLOADS), and once refused, refuses the document's
// further ones without asking. A new document starts afresh.
void start_download(const std::string& line, bool user) {
    const auto w = words(line, 3);
    State& s = state();
    if (user || s.automatic_downloads++ == 0)
        return begin_download(w[1], w[2]);
    if (s.automatic_downloads_denied) {
        log("download blocked " + w[1]);
        return;
    }
    ask_permission("multiple-automatic-downloads",
                   COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, s.top_source, false,
                   [uri = w[1], name = w[2]](COREWEBVIEW2_PERMISSION_STATE answer) {
                       if (answer == COREWEBVIEW2_PERMISSION_STATE_ALLOW)
                           return begin_download(uri, name);
                       // Denied, or the prompt nobody answers: nothing is saved.
                       if (answer == COREWEBVIEW2_PERMISSION_STATE_DENY)
                           state().automatic_downloads_denied = true;
                       log("download blocked " + uri);
                   });
}

void begin_download(const std::string& uri, const std::string& suggested) {
    const std::vector<std::string> w{"download", uri, suggested};
    auto* op = create<DownloadOperation>(download_operation_vtbl(), "DownloadOperation",
                                         {&IID_ICoreWebView2DownloadOperation});
    op->uri = w[1];
    op->suggested = w[2];
    op->path = free_download_path(op->uri, op->suggested);
    auto* a = create<DownloadArgs>(download_args_vtbl(), "DownloadStartingEventArgs",
                                   {&IID_ICoreWebView2DownloadStartingEventArgs});
    a->operation = op; // the args hold the operation's first reference
    a->destroy = [](Object* o) {
        auto* d = static_cast<DownloadArgs*>(o);
        release_if(iface<DownloadOperation, ICoreWebView2DownloadOperation>(d->operation));
        delete d;
    };
    auto* args = iface<DownloadArgs, ICoreWebView2DownloadStartingEventArgs>(a);
    raise<ICoreWebView2DownloadStartingEventHandler>(
        event("DownloadStarting"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    if (!a->deferred)
        finish_download(a);
    release_if(args);
}

} // namespace fake_webview2::detail

// Where the files pages download go. Left alone, WebKitGTK saves them in
// the download folder under the suggested name, and a name that is taken
// already costs a file: a second download of it replaces the first, and a
// server's attachment of a taken name deletes the file there and saves
// nothing. Here every download gets a free name of its own.
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/backend/download_names.hpp"
#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

constexpr const char* claimed_key = "wf-claimed-file";
constexpr const char* failed_key = "wf-download-failed";
constexpr const char* gate_key = "wf-download-gate";
constexpr const char* name_key = "wf-download-name";

// Whether the user started a web view's downloads. The engine says, for each
// navigation it is about to start (a link, a frame, a script setting an
// address), whether a user gesture started it, and a download starts as one
// of those navigations: it is matched to the latest navigation to its
// address. A page may start one download by itself (an export that first
// fetched its data, which the engine no longer counts as the click's); more
// wait for the user to use the window again, or a page could fill the
// download folder with no one at the keys.
struct DownloadGate {
    static constexpr std::size_t remembered = 64;
    std::deque<std::pair<std::string, bool>> navigations; // address, by a gesture
    bool unprompted_spent = false;

    void navigating(std::string address, bool gesture) {
        navigations.emplace_back(std::move(address), gesture);
        if (navigations.size() > remembered) {
            navigations.pop_front();
        }
    }
    // Whether the latest navigation to `address` was the user's; it is
    // forgotten, so no second download of the address rides on it.
    bool by_gesture(std::string_view address) {
        for (auto it = navigations.rbegin(); it != navigations.rend(); ++it) {
            if (it->first == address) {
                const bool gesture = it->second;
                navigations.erase(std::next(it).base());
                return gesture;
            }
        }
        return false;
    }
    void user_acted() { unprompted_spent = false; }
};

// The user's download folder, made if the user's settings name one that is
// not there yet; the home folder where there is none.
std::string download_folder() {
    const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (named != nullptr && *named != '\0' &&
        (g_file_test(named, G_FILE_TEST_IS_DIR) || g_mkdir_with_parents(named, 0755) == 0)) {
        return named;
    }
    return g_get_home_dir();
}

// The name is taken by making the file, exclusively, so that two downloads
// at once (in this launcher or another) can never share one; the engine then
// writes into the file made for it. A symbolic link in the way counts as
// taken and is never followed.
Result<bool> create_exclusively(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    return Error{"cannot create " + path + ": " + std::strerror(errno), Error::Kind::io, errno};
}

// What the folder holds, read once for the search of a free name: a few
// calls however many names of the download's are taken.
Result<std::vector<std::string>> names_in(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return Error{"cannot read " + folder + ": " + std::strerror(errno), Error::Kind::io, errno};
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
    const std::string folder = download_folder();
    const auto path_of = [&](const std::string& name) { return folder + "/" + name; };
    auto name = claim_download_name(
        suggested != nullptr ? suggested : "",
        DownloadFolder{[&] { return names_in(folder); },
                       [&](const std::string& n) { return create_exclusively(path_of(n)); }});
    if (!name) {
        g_object_set_data_full(
            G_OBJECT(download), name_key,
            g_strdup(clean_download_name(suggested != nullptr ? suggested : "").c_str()), g_free);
        g_warning("download not saved: %s", name.error().message.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    const std::string path = path_of(*name);
    // The file is ours, made above and still empty: the engine may replace it.
    webkit_download_set_allow_overwrite(download, TRUE);
    g_object_set_data_full(G_OBJECT(download), claimed_key, g_strdup(path.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(download), name_key, g_strdup(name->c_str()), g_free);
    webkit_download_set_destination(download, path.c_str());
    return TRUE;
}

const char* claimed_file(WebKitDownload* download) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(download), claimed_key));
}

// The writer hears of every download of theirs that ends, saved or not.
void tell(WebKitDownload* download, bool saved) {
    const char* path = claimed_file(download);
    const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), name_key));
    tell_download(webkit_download_get_web_view(download), path != nullptr ? path : "",
                  name != nullptr ? name : "", saved);
}

bool is_regular_file(const char* path, struct stat& st) {
    return path != nullptr && ::lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// A download that fails or is cancelled before it wrote anything leaves no
// empty file behind under a name the user would take for the export.
void on_download_failed(WebKitDownload* download, GError*, gpointer) {
    g_object_set_data(G_OBJECT(download), failed_key, GINT_TO_POINTER(1));
    const char* path = claimed_file(download);
    struct stat st {};
    if (is_regular_file(path, st) && st.st_size == 0) {
        ::unlink(path);
    }
    tell(download, false);
}

// The engine reports a download whose connection ended before the body its
// response promised as finished, not failed, and leaves the truncated file
// under the export's name. Only plain bodies are judged: with a content
// coding, the promised length is the coded one.
void on_download_finished(WebKitDownload* download, gpointer) {
    const char* path = claimed_file(download);
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (path == nullptr || g_object_get_data(G_OBJECT(download), failed_key) != nullptr) {
        return; // told as it failed
    }
    if (response == nullptr) {
        tell(download, true);
        return;
    }
    const guint64 promised = webkit_uri_response_get_content_length(response);
    const guint64 received = webkit_download_get_received_data_length(download);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* coding =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    const bool plain = coding == nullptr || g_ascii_strcasecmp(coding, "identity") == 0;
    struct stat st {};
    if (plain && promised > 0 && received < promised && is_regular_file(path, st)) {
        ::unlink(path);
        g_warning("download not saved: %s ended after %" G_GUINT64_FORMAT
                  " of its %" G_GUINT64_FORMAT " bytes",
                  path, received, promised);
        tell(download, false);
        return;
    }
    tell(download, true);
}

// Whether a download may go ahead; one that may not is cancelled before it
// has a file or a word to the writer.
bool admit(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto* gate = view != nullptr
                     ? static_cast<DownloadGate*>(g_object_get_data(G_OBJECT(view), gate_key))
                     : nullptr;
    if (gate == nullptr) {
        return true; // the host's own, not a page's
    }
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (gate->by_gesture(address != nullptr ? address : "")) {
        return true;
    }
    if (!gate->unprompted_spent) {
        gate->unprompted_spent = true;
        return true;
    }
    g_message("download refused: no user gesture started %s, and a page of the window saved a "
              "file by itself already since the window was last used",
              address != nullptr ? address : "it");
    return false;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    if (!admit(download)) {
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

} // namespace

void handle_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void watch_download_gestures(WebKitWebView* webview) {
    auto* gate = new DownloadGate;
    g_object_set_data_full(G_OBJECT(webview), gate_key, gate,
                           [](gpointer p) { delete static_cast<DownloadGate*>(p); });
    g_signal_connect(webview, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                             return FALSE;
                         }
                         WebKitNavigationAction* action =
                             webkit_navigation_policy_decision_get_navigation_action(
                                 WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                         const char* address =
                             request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
                         if (address != nullptr) {
                             static_cast<DownloadGate*>(data)->navigating(
                                 address,
                                 webkit_navigation_action_is_user_gesture(action) != FALSE);
                         }
                         return FALSE; // others decide
                     }),
                     gate);
    // A key or a button the user pressed in the page: a page's next download
    // may follow from it, however late.
    for (const char* input : {"button-press-event", "key-press-event"}) {
        g_signal_connect(webview, input, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                             static_cast<DownloadGate*>(data)->user_acted();
                             return FALSE;
                         }),
                         gate);
    }
}

} // namespace wf::shell::gtk

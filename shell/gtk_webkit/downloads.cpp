// Where the files pages download go. Left alone, WebKitGTK saves them in
// the download folder under the suggested name, and a name that is taken
// already costs a file: a second download of it replaces the first, and a
// server's attachment of a taken name deletes the file there and saves
// nothing. Here every download gets a free name of its own.
#include <cerrno>
#include <cstring>
#include <string>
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
        g_warning("download not saved: %s", name.error().message.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    const std::string path = path_of(*name);
    // The file is ours, made above and still empty: the engine may replace it.
    webkit_download_set_allow_overwrite(download, TRUE);
    g_object_set_data_full(G_OBJECT(download), claimed_key, g_strdup(path.c_str()), g_free);
    webkit_download_set_destination(download, path.c_str());
    return TRUE;
}

const char* claimed_file(WebKitDownload* download) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(download), claimed_key));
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
}

// The engine reports a download whose connection ended before the body its
// response promised as finished, not failed, and leaves the truncated file
// under the export's name. Only plain bodies are judged: with a content
// coding, the promised length is the coded one.
void on_download_finished(WebKitDownload* download, gpointer) {
    const char* path = claimed_file(download);
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (path == nullptr || response == nullptr ||
        g_object_get_data(G_OBJECT(download), failed_key) != nullptr) {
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
    }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

} // namespace

void handle_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

} // namespace wf::shell::gtk

// Where the files pages download go. Left alone, WebKitGTK saves them in
// the download folder under the suggested name, and a name that is taken
// already costs a file: a second download of it replaces the first, and a
// server's attachment of a taken name deletes the file there and saves
// nothing. Here every download gets a free name of its own.
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/backend/download_names.hpp"
#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

constexpr const char* claimed_key = "wf-claimed-file";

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

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
    const std::string folder = download_folder();
    const auto path_of = [&](const std::string& name) { return folder + "/" + name; };
    auto name =
        claim_download_name(suggested != nullptr ? suggested : "",
                            [&](const std::string& n) { return create_exclusively(path_of(n)); });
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

// A download that fails or is cancelled before it wrote anything leaves no
// empty file behind under a name the user would take for the export.
void on_download_failed(WebKitDownload* download, GError*, gpointer) {
    const char* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), claimed_key));
    struct stat st {};
    if (path != nullptr && ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        ::unlink(path);
    }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

} // namespace

void handle_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

} // namespace wf::shell::gtk

// How a window closes and how the session ends. A writer's page saves its
// last words in beforeunload, pagehide and unload (beacons, keepalive
// fetches): the page is asked before its window goes, and the process stays
// until the engine has sent what the page asked for on its way out.
#include <dirent.h>
#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

// The longest the process stays for a page's unload-time requests after its
// window is gone: a web process that hangs in an unload handler must not
// keep a logout waiting.
constexpr auto unload_bound = std::chrono::seconds(3);
constexpr guint unload_poll_ms = 5;

// How many of the engine's web processes that this process started are
// still running. The kernel truncates the name to 15 characters.
int running_web_processes() {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    const pid_t self = getpid();
    int found = 0;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        FILE* file = std::fopen(path, "re");
        if (file == nullptr) {
            continue;
        }
        char stat[512];
        const std::size_t length = std::fread(stat, 1, sizeof stat - 1, file);
        std::fclose(file);
        stat[length] = '\0';
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        char* open = std::strchr(stat, '(');
        char* close = std::strrchr(stat, ')');
        if (open == nullptr || close == nullptr || close < open) {
            continue;
        }
        *close = '\0';
        char state = 0;
        int parent = 0;
        if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2) {
            continue;
        }
        // A process that has ended but is not collected yet is a zombie.
        if (parent == self && state != 'Z' && state != 'X' &&
            std::strncmp(open + 1, "WebKitWebProces", 15) == 0) {
            ++found;
        }
    }
    closedir(proc);
    return found;
}

struct UnloadWait {
    std::chrono::steady_clock::time_point deadline;
};

gboolean check_unloaded(gpointer data) {
    auto* wait = static_cast<UnloadWait*>(data);
    // A web process ends once every page it held has run its unload
    // handlers and handed the requests they made to the network process;
    // it ends soon after a view is destroyed, as its last page goes.
    if (running_web_processes() == 0 || std::chrono::steady_clock::now() >= wait->deadline) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

void GtkBackend::handle_close_requests(GtkWidget* window, WebKitWebView* webview) {
    // The window manager's close (the close button, Alt+F4) asks the page
    // first: the engine runs its beforeunload, and shows its own "leave
    // this page?" dialog when the page asks for one. Only once the page
    // agrees does the view say "close".
    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer view) -> gboolean {
                         webkit_web_view_try_close(WEBKIT_WEB_VIEW(view));
                         return TRUE;
                     }),
                     webview);
    // The page agreed, or closed itself (window.close()): destroying the
    // view unloads the page.
    g_signal_connect(webview, "close", G_CALLBACK(+[](WebKitWebView*, gpointer win) {
                         gtk_widget_destroy(GTK_WIDGET(win));
                     }),
                     window);
}

void GtkBackend::watch_session_signals() {
    // As at logout or when a terminal goes: handled on the main loop, never
    // in the signal handler itself.
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        // One the launcher was started with ignored stays ignored: nohup's
        // SIGHUP, a background job's SIGINT.
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        struct Ref {
            GtkBackend* backend;
            int signal_number;
        };
        g_unix_signal_add_full(
            G_PRIORITY_HIGH, signal_number,
            [](gpointer data) -> gboolean {
                auto* ref = static_cast<Ref*>(data);
                ref->backend->end_session(ref->signal_number);
                return G_SOURCE_CONTINUE;
            },
            new Ref{this, signal_number}, [](gpointer data) { delete static_cast<Ref*>(data); });
    }
}

void GtkBackend::end_session(int signal_number) {
    if (finishing_ || ending_signal_ != 0) {
        return; // already on its way out
    }
    ending_signal_ = signal_number;
    // No dialog: nobody is there to answer it. Each page still unloads and
    // makes its last requests.
    std::vector<GtkWidget*> windows;
    for (const auto& [label, native] : windows_) {
        windows.push_back(GTK_WIDGET(native.window));
    }
    for (GtkWidget* window : windows) {
        gtk_widget_destroy(window);
    }
    if (windows.empty() && running_ && !finishing_) {
        finish_after_unload();
    }
}

void GtkBackend::finish_after_unload() {
    if (finishing_) {
        return;
    }
    finishing_ = true;
    auto* wait = new UnloadWait{std::chrono::steady_clock::now() + unload_bound};
    g_timeout_add_full(G_PRIORITY_DEFAULT, unload_poll_ms, check_unloaded, wait,
                       [](gpointer data) { delete static_cast<UnloadWait*>(data); });
}

} // namespace wf::shell::gtk

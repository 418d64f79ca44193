// GTK 3 + WebKitGTK 4.1 backend of the window shell.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/backend/backend.hpp"
#include "shell/backend/recovery_budget.hpp"
#include "shell/backend/request_queue.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/gtk_webkit/channel_host.hpp"
#include "shell/gtk_webkit/document_succession.hpp"
#include "shell/gtk_webkit/menu.hpp"

namespace wf::shell::gtk {

struct NativeWindow {
    std::string label;
    GtkWindow* window = nullptr;
    GtkBox* content = nullptr; // the web view, and a menu bar above it once set
    WebKitWebView* webview = nullptr;
    // GTK 3 has no per-window switch for these: the definition's word stands.
    bool maximizable = true;
    bool minimizable = true;
    std::optional<std::string> theme;             // as the definition fixes it
    const WindowDefinition* definition = nullptr; // owned by the core, outlives us
    // Where the web view goes again when its web process dies: the address
    // of a navigation the shell asked for that has not committed yet, else
    // that of the last document committed, else the first page's.
    std::string initial_uri;
    std::string committed_uri;
    std::string requested_uri;
    // The shell's own navigation took the window to a page served elsewhere
    // (allow_navigation()).
    bool handed_over = false;
    // What the web view paints under its pages (page_background.hpp): the
    // plan's two colours, and whether it shows the served pages' one now.
    Rgba8 local_background;
    Rgba8 served_background;
    bool served_background_shown = false;
    GtkCssProvider* window_css = nullptr; // the window's background; the window holds it
    RecoveryBudget recoveries;
    bool told_budget_spent = false;
    // Which main-frame document what the host holds for this view is of.
    DocumentSuccession documents;
    // A page that stops answering (a long script) is busy, not dead: the
    // writer is asked, after a while, whether to wait or reload.
    bool responsive = true;
    guint busy_timer = 0;          // until the question, while unanswered
    GtkWidget* busy_bar = nullptr; // the question, while it is shown
    // The writer chose Reload: the process ended for it is not a crash, and
    // its recovery is not one of the budget's.
    bool reload_asked = false;
};

class GtkBackend final : public Backend {
  public:
    GtkBackend();
    void use_application_id(const std::string& identifier) override;
    Status init(Host& host) override;
    Status create_window(const WindowPlan& plan) override;
    void navigate(std::string_view label, const std::string& url) override;
    void run() override;
    bool post(std::function<void()> fn) override;
    bool on_main_thread() const override;
    std::filesystem::path user_dir(UserDir which) const override;
    std::optional<WindowState> window_state(std::string_view label) const override;
    Status toggle_maximize(std::string_view label) override;
    int ending_signal() const override { return ending_signal_; }
    // WebKitGTK cannot serve "http" from the application: a custom scheme.
    std::string_view app_origin() const override { return custom_scheme_origin; }

    Result<std::filesystem::path> resource_dir() const override;
    Result<std::optional<std::string>> bundle_type() const override;
    Result<std::vector<Monitor>> monitors() const override;
    Result<std::optional<Monitor>> primary_monitor() const override;
    Result<std::optional<Monitor>> window_monitor(std::string_view label) const override;
    Result<std::pair<double, double>> cursor_position() const override;
    Result<std::string> window_theme(std::string_view label) const override;
    Result<PixelRect> webview_bounds(std::string_view label) const override;
    Status toggle_devtools(std::string_view label) override;
    Status evaluate_script(std::string_view webview_label, const std::string& script) override;
    Result<RgbaImage> decode_image(ImageFormat format, std::span<const std::uint8_t> bytes,
                                   const ImageLimits& limits) const override;
    menu::MenuPlatform* menus() override;

    Host& host() { return *host_; }
    // The writer's reload: the page shown again, or, while the shell's own
    // navigation has not committed yet, that navigation again (a reload of
    // the start page then would cancel the hand-over).
    void reload(std::string_view label);
    // The web view of the window with this label, or null (for tests).
    WebKitWebView* webview(std::string_view label) const;
    GtkWindow* gtk_window(std::string_view label) const;
    GtkBox* content_box(std::string_view label) const;
    const WindowDefinition* definition(std::string_view label) const;
    // Every open window, by label.
    std::vector<std::string> labels() const;
    // The label of the window that holds this web view, or empty.
    std::string label_of(WebKitWebView* webview) const;
    // The label of the window whose web view shows the engine's page with
    // this identifier now, or empty.
    std::string label_of_page(std::uint64_t page_id) const;

    // The extension's mark, read from the channel: the page has begun the
    // main-frame document `document` (document_succession.hpp).
    void on_document_mark(std::uint64_t page_id, std::uint64_t document);
    // Whether a request of the main-frame document `document` may still run
    // for the view.
    bool document_current(std::string_view label, std::uint64_t document) const;

  private:
    // The page scripts and content rules the window's view starts with.
    WebKitUserContentManager* make_content_manager(const WindowPlan& plan);
    // The window's web view, with its settings, its context and the
    // handlers of what its pages ask of the engine; not loaded yet.
    WebKitWebView* make_webview(const WindowPlan& plan);
    // The window's and its view's signals that reach the backend under the
    // window's label.
    void watch_window(GtkWidget* window, WebKitWebView* webview, const std::string& label);
    WebKitWebContext* context_for(const WindowPlan& plan);
    // Whether `url` is a page of ours, served as HTML, that can run no
    // script (is_inert_html()).
    bool is_inert_page(const std::string& url);
    void on_window_destroyed(const std::string& label);
    // Closing (closing.cpp): a close request asks the page first; the last
    // window's close, or a session-ending signal, lets the pages' unload-time
    // requests go out before the loop ends.
    void handle_close_requests(GtkWidget* window, WebKitWebView* webview);
    void watch_session_signals();
    void end_session(int signal_number);
    void finish_after_unload();
    void on_load_committed(const std::string& label);
    // Paints the served pages' background under the page, or the local one.
    void paint_under_page(NativeWindow& native, bool served);
    void on_document_confirmed(const std::string& label, std::uint64_t document);
    void on_web_process_terminated(const std::string& label,
                                   WebKitWebProcessTerminationReason reason);
    void recover(const std::string& label);
    // Whether a navigation the engine is about to start may go ahead
    // (allow_navigation()).
    bool allows_navigation(const std::string& label, WebKitNavigationAction* action) const;
    void on_responsiveness_changed(const std::string& label);
    // Asks about the busy page once it has not answered for a while more.
    void wait_for_busy_page(NativeWindow& native);
    void ask_about_busy_page(const std::string& label);
    void on_busy_answer(const std::string& label, int response);
    void end_busy_question(NativeWindow& native);
    const NativeWindow* find(std::string_view label) const;

    Host* host_ = nullptr;
    std::thread::id main_thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> ended_{false};
    std::shared_ptr<RequestQueue> requests_;
    std::map<std::string, NativeWindow, std::less<>> windows_;
    std::map<std::string, WebKitWebContext*> contexts_; // by data folder
    // The app-local scheme's content rules (scheme_content_rules), made for
    // the first window and given to every one; none if they could not be.
    WebKitUserContentFilter* scheme_rules_ = nullptr;
    bool scheme_rules_made_ = false;
    std::unique_ptr<GtkMenus> menus_;        // made when a page first asks
    std::unique_ptr<BridgeChannel> channel_; // none: every request is refused
    std::string extension_dir_;
    int ending_signal_ = 0; // the signal that ends the session, or 0
    bool finishing_ = false;
};

// Registers the app-local scheme on a web context.
void register_schemes(WebKitWebContext* context, GtkBackend& backend);

// The page script as run at document start where our web-process extension
// is not loaded: every request is refused with the reason.
std::string unbridged_page_script(const WindowPlan& plan);

// The content rules that keep frames off the app-local origin from sending
// the scheme anything that can carry a body (schemes.cpp). Compiled into
// `directory` before it returns; nothing if the engine could not.
WebKitUserContentFilter* scheme_content_rules(const std::string& directory);

// Answers the engine's permission requests and permission-state queries of
// the web view's pages from the shared table (engine_permissions.hpp).
void answer_engine_permissions(WebKitWebView* webview);

// Saves the context's downloads in the user's download folder, each under a
// free name of its own (download_names.hpp).
void handle_downloads(WebKitWebContext* context);

// Spelling on, in those of the candidates the spell checker has a dictionary
// for, else in American English (editing.cpp).
void enable_spelling(WebKitWebContext* context);

// The writer's context menu (writing_menu.hpp), and the keys to undo, redo
// and reload that the page leaves alone (editing.cpp).
void handle_editing(WebKitWebView* webview, GtkBackend& backend, const std::string& label,
                    bool devtools);

// Lets the web view's pages start a download only when the user's gesture
// started it, bar one (downloads.cpp).
void watch_download_gestures(WebKitWebView* webview);

// Shows the pages' alert, confirm and prompt as dialogs titled with the
// window's title (script_dialogs.cpp).
void handle_script_dialogs(WebKitWebView* webview);

// Tells the writer, in the web view's window, that the download `name` was
// saved at `path`, or could not be saved (download_notice.cpp).
void tell_download(WebKitWebView* webview, const std::string& path, const std::string& name,
                   bool saved);

// Makes the shell, not the engine, take files dropped on the web view.
void handle_file_drops(WebKitWebView* webview, GtkBackend& backend, const std::string& label);

} // namespace wf::shell::gtk

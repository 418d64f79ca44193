#include "shell/gtk_webkit/backend.hpp"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "shell/backend/busy_page.hpp"
#include "shell/backend/page_background.hpp"
#include "shell/backend/platform.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/inert_html.hpp"
#include "shell/bridge/navigation.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/gtk_webkit/channel_frames.hpp"

namespace wf::shell {

std::unique_ptr<Backend> make_platform_backend() {
    return std::make_unique<gtk::GtkBackend>();
}

} // namespace wf::shell

namespace wf::shell::gtk {
namespace {

// create_window() stores the label under this key on both the web view and the window; label_of()
// reads it back from the view without searching windows_.
constexpr const char* label_key = "wf-label";

enum BusyAnswer : int { busy_wait = 1, busy_reload = 2 };

// The main loop's side of the request queue. It holds the queue weakly: a
// wake-up still pending when the backend is gone finds nothing to drain.
using QueueRef = std::weak_ptr<RequestQueue>;

// Locking gives a shared pointer that keeps the queue alive while it drains. The source removes
// itself after one run, because each wake-up adds a source of its own.
gboolean drain_requests(gpointer data) {
    if (auto queue = static_cast<QueueRef*>(data)->lock()) {
        queue->drain();
    }
    return G_SOURCE_REMOVE;
}

// GLib calls this when the idle source goes away, whether or not it ever ran, so the reference
// made for a wake-up is freed either way.
void delete_queue_ref(gpointer data) {
    delete static_cast<QueueRef*>(data);
}

GdkRGBA rgba_of(Rgba8 c) {
    return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

// The window's own background, for this window alone (not its children),
// through the window's own style provider: loaded again for a new colour.
void paint_background(GtkCssProvider* css, Rgba8 c) {
    // CSS wants a full stop in the alpha, whatever the locale says.
    char alpha[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(alpha, sizeof alpha, "%.4f", c.a / 255.0);
    char rule[128];
    std::snprintf(rule, sizeof rule, "window { background-color: rgba(%u, %u, %u, %s); }",
                  unsigned{c.r}, unsigned{c.g}, unsigned{c.b}, alpha);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
}

} // namespace

// The wake-up function needs a reference to the queue that is only being built with it, so it
// captures an empty holder that is filled in afterwards. The holder is weak: a shared pointer
// there would make the queue own itself and never be freed.
GtkBackend::GtkBackend() {
    auto self = std::make_shared<QueueRef>();
    requests_ = std::make_shared<RequestQueue>([self] {
        // g_idle_add_full may be called from any thread, and the callback then runs in the main
        // loop. The default priority, higher than the usual idle one, puts requests ahead of GTK's
        // redraws.
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_requests, new QueueRef(*self), delete_queue_ref);
    });
    *self = requests_;
}

// Call this before the first window is created, since a window takes its class when its X window
// is made.
void GtkBackend::use_application_id(const std::string& identifier) {
    // X11 takes the window class from these: desktops match it to the
    // desktop entry of the same name.
    g_set_prgname(identifier.c_str());
    gdk_set_program_class(identifier.c_str());
}

Status GtkBackend::init(Host& host) {
    host_ = &host;
    main_thread_ = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error{"failed to initialise GTK: cannot open the display"};
    }
    watch_session_signals();
    // Without the channel or the extension the bridge refuses every request
    // with the reason; the window itself still works.
    auto directory = web_extension_directory();
    auto channel = BridgeChannel::open(*this);
    if (!directory || !channel) {
        g_warning("page bridge unavailable: %s",
                  (!directory ? directory.error() : channel.error()).message.c_str());
        return ok();
    }
    if (!std::filesystem::exists(std::filesystem::path(*directory) / web_extension_file)) {
        g_warning("page bridge unavailable: %s/%s is missing", directory->c_str(),
                  web_extension_file);
        return ok();
    }
    extension_dir_ = std::move(*directory);
    channel_ = std::move(*channel);
    return ok();
}

WebKitWebContext* GtkBackend::context_for(const WindowPlan& plan) {
    const std::filesystem::path& data_dir = plan.data_dir;
    auto it = contexts_.find(data_dir.string());
    if (it != contexts_.end()) {
        return it->second;
    }
    const std::string data = data_dir.string();
    const std::string cache = (data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    register_schemes(context, *this);
    enable_spelling(context);
    handle_downloads(context);
    if (channel_) {
        // Every window's page scripts are the application's: the first
        // window's serve the context.
        BridgeChannel::Pages pages{plan.bridge_script, plan.bridge_globals, plan.link_handoffs, {}};
        // A start page that can run no script (and gets none of ours) is
        // shown without the engine's script set-up, which would cost it
        // milliseconds and megabytes before it appears.
        if (plan.page_scripts.empty() && is_inert_page(plan.initial_url)) {
            pages.inert_documents.push_back(plan.initial_url);
        }
        channel_->attach(context, extension_dir_, pages);
    }
    contexts_.emplace(data, context);
    return context;
}

// Fetches the page from the host as a load would and inspects the answer. Anything but a local
// page with status 200 and an HTML type gives false, which costs only the shortcut. The type is
// matched as a prefix, so "text/html; charset=utf-8" counts.
bool GtkBackend::is_inert_page(const std::string& url) {
    if (!is_local_page(app_origin(), url)) {
        return false;
    }
    const HttpResponse answer = host().asset_request(url);
    return answer.status == 200 && answer.header("Content-Type").starts_with("text/html") &&
           is_inert_html({reinterpret_cast<const char*>(answer.body.data()), answer.body.size()});
}

WebKitUserContentManager* GtkBackend::make_content_manager(const WindowPlan& plan) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!scheme_rules_made_) {
        scheme_rules_made_ = true;
        scheme_rules_ = scheme_content_rules((plan.data_dir / "cache" / "content-rules").string());
    }
    if (scheme_rules_ != nullptr) {
        webkit_user_content_manager_add_filter(content, scheme_rules_);
    }
    // With our extension in the web processes, the bridge is set up in a
    // frame only when its page first reads one of the bridge's globals: a
    // page that never does runs none of our script, and links are taken
    // over natively: the start page runs no script at all, which spares its
    // start the engine's script set-up. Without the extension, the scripts
    // run at document start and every request is refused with the reason.
    std::vector<std::string> scripts;
    if (!channel_) {
        scripts.push_back(unbridged_page_script(plan));
        if (auto links = link_handoff_script(plan.link_handoffs); !links.empty()) {
            scripts.push_back(std::move(links));
        }
    }
    scripts.insert(scripts.end(), plan.page_scripts.begin(), plan.page_scripts.end());
    for (const auto& script : scripts) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    return content;
}

namespace {

WebKitSettings* make_settings(const WindowDefinition& def) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, !def.javascript_disabled);
    if (def.devtools) {
        webkit_settings_set_enable_developer_extras(settings, *def.devtools);
    }
    if (def.user_agent) {
        webkit_settings_set_user_agent(settings, def.user_agent->c_str());
    }
    return settings;
}

void set_size_limits(GtkWindow* window, const WindowDefinition& def) {
    GdkGeometry hints{};
    int mask = 0;
    if (def.min_width || def.min_height) {
        hints.min_width = static_cast<int>(def.min_width.value_or(0));
        hints.min_height = static_cast<int>(def.min_height.value_or(0));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (def.max_width || def.max_height) {
        hints.max_width = def.max_width ? static_cast<int>(*def.max_width) : G_MAXINT16;
        hints.max_height = def.max_height ? static_cast<int>(*def.max_height) : G_MAXINT16;
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask != 0) {
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
}

void set_window_behaviour(GtkWindow* window, const WindowDefinition& def) {
    gtk_window_set_resizable(window, def.resizable);
    gtk_window_set_decorated(window, def.decorations);
    gtk_window_set_deletable(window, def.closable);
    gtk_window_set_keep_above(window, def.always_on_top);
    gtk_window_set_keep_below(window, def.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
    gtk_window_set_accept_focus(window, def.focusable);
    if (def.x && def.y) {
        gtk_window_move(window, static_cast<int>(*def.x), static_cast<int>(*def.y));
    } else if (def.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
}

// An icon whose pixels do not fill its size is left out rather than read
// past its end.
void set_window_icon(GtkWindow* window, const WindowPlan& plan) {
    if (plan.icon != nullptr &&
        plan.icon->rgba.size() == std::size_t{plan.icon->width} * plan.icon->height * 4) {
        GBytes* pixels = g_bytes_new(plan.icon->rgba.data(), plan.icon->rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(plan.icon->width),
            static_cast<int>(plan.icon->height), static_cast<int>(plan.icon->width * 4));
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(pixels);
    }
}

// The top-level window as the definition describes it, not yet shown.
// `window_css` gets the window's own style provider, which its style context
// holds.
GtkWidget* make_toplevel(const WindowPlan& plan, GtkCssProvider*& window_css) {
    const WindowDefinition& def = *plan.definition;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_set_data_full(G_OBJECT(window), label_key, g_strdup(def.label.c_str()), g_free);
    // And until the web view has drawn at all, the window shows its own
    // background: the theme's light grey unless it is given one.
    window_css = gtk_css_provider_new();
    paint_background(window_css, plan.background);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(window_css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The window's style context holds it from now on.
    g_object_unref(window_css);
    gtk_window_set_title(GTK_WINDOW(window), def.title.c_str());
    // GTK sizes are in logical pixels already: the toolkit applies the
    // display's scale factor.
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(def.width),
                                static_cast<int>(def.height));
    set_size_limits(GTK_WINDOW(window), def);
    set_window_behaviour(GTK_WINDOW(window), def);
    set_window_icon(GTK_WINDOW(window), plan);
    return window;
}

// Shows a window that the definition says is visible, in the state it asks
// for.
void show_window(GtkWidget* window, WebKitWebView* webview, const WindowDefinition& def) {
    if (!def.visible) {
        return;
    }
    gtk_widget_show_all(window);
    if (def.maximized) {
        gtk_window_maximize(GTK_WINDOW(window));
    }
    if (def.fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window));
    }
    if (def.focus) {
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(GTK_WIDGET(webview));
    }
}

} // namespace

WebKitWebView* GtkBackend::make_webview(const WindowPlan& plan) {
    const WindowDefinition& def = *plan.definition;
    WebKitUserContentManager* content = make_content_manager(plan);
    WebKitSettings* settings = make_settings(def);
    WebKitWebContext* context = context_for(plan);
    auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content, "settings",
                                                 settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_set_data_full(G_OBJECT(webview), label_key, g_strdup(def.label.c_str()), g_free);
    // Until a page paints its first frame, and while a crashed one reloads,
    // the web view shows this colour, white unless set (before the load).
    const GdkRGBA background = rgba_of(plan.background);
    webkit_web_view_set_background_color(webview, &background);
    answer_engine_permissions(webview);
    handle_editing(webview, *this, def.label, def.devtools.value_or(false));
    watch_download_gestures(webview);
    handle_script_dialogs(webview);
    if (def.drag_drop_enabled) {
        handle_file_drops(webview, *this, def.label);
    }
    return webview;
}

void GtkBackend::watch_window(GtkWidget* window, WebKitWebView* webview, const std::string& label) {
    struct LabelRef {
        GtkBackend* backend;
        std::string label;
    };
    handle_close_requests(window, webview);
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* d = static_cast<LabelRef*>(data);
            d->backend->on_window_destroyed(d->label);
        }),
        new LabelRef{this, label},
        [](gpointer data, GClosure*) { delete static_cast<LabelRef*>(data); }, G_CONNECT_DEFAULT);

    // What a page set up (event listeners, resources) belongs to its document:
    // once another one commits, the old page's handles would lead nowhere.
    // The engine's commit may come after the new document's first requests:
    // our extension names each document on the channel and, after its
    // commit, through the engine (document_succession.hpp).
    g_signal_connect_data(
        webview, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_COMMITTED) {
                auto* d = static_cast<LabelRef*>(data);
                d->backend->on_load_committed(d->label);
            }
        }),
        new LabelRef{this, label},
        [](gpointer data, GClosure*) { delete static_cast<LabelRef*>(data); }, G_CONNECT_DEFAULT);

    g_signal_connect_data(
        webview, "user-message-received",
        G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
            if (g_strcmp0(webkit_user_message_get_name(message), channel::document_message) != 0) {
                return FALSE;
            }
            GVariant* number = webkit_user_message_get_parameters(message);
            if (number != nullptr &&
                g_variant_is_of_type(number, G_VARIANT_TYPE(channel::document_message_type))) {
                auto* d = static_cast<LabelRef*>(data);
                d->backend->on_document_confirmed(d->label, g_variant_get_uint64(number));
            }
            return TRUE;
        }),
        new LabelRef{this, label},
        [](gpointer data, GClosure*) { delete static_cast<LabelRef*>(data); }, G_CONNECT_DEFAULT);

    // The engine's page process died (a crash, the out-of-memory killer): the
    // view would keep its last picture, frozen, for good.
    g_signal_connect_data(
        webview, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            auto* d = static_cast<LabelRef*>(data);
            d->backend->on_web_process_terminated(d->label, reason);
        }),
        new LabelRef{this, label},
        [](gpointer data, GClosure*) { delete static_cast<LabelRef*>(data); }, G_CONNECT_DEFAULT);

    // Navigations the engine is about to start, whoever asked: the way back
    // to the start page is shut once the window has left it.
    g_signal_connect_data(
        webview, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) -> gboolean {
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                return FALSE;
            }
            auto* d = static_cast<LabelRef*>(data);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            if (d->backend->allows_navigation(d->label, action)) {
                return FALSE; // the engine's own handling decides
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }),
        new LabelRef{this, label},
        [](gpointer data, GClosure*) { delete static_cast<LabelRef*>(data); }, G_CONNECT_DEFAULT);

    g_signal_connect_data(
        webview, "notify::is-web-process-responsive",
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
            auto* d = static_cast<LabelRef*>(data);
            d->backend->on_responsiveness_changed(d->label);
        }),
        new LabelRef{this, label},
        [](gpointer data, GClosure*) { delete static_cast<LabelRef*>(data); }, G_CONNECT_DEFAULT);
}

Status GtkBackend::create_window(const WindowPlan& plan) {
    const WindowDefinition& def = *plan.definition;
    WebKitWebView* webview = make_webview(plan);
    GtkCssProvider* window_css = nullptr;
    GtkWidget* window = make_toplevel(plan, window_css);

    // In a box, so that a menu bar can go above the web view later.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // And in an overlay, for the notices that come and go over the page.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(webview));
    gtk_box_pack_end(GTK_BOX(column), overlay, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);
    watch_window(window, webview, def.label);

    NativeWindow& native = windows_[def.label];
    native.label = def.label;
    native.window = GTK_WINDOW(window);
    native.content = GTK_BOX(column);
    native.webview = webview;
    native.maximizable = def.maximizable;
    native.minimizable = def.minimizable;
    native.theme = def.theme;
    native.definition = &def;
    native.initial_uri = plan.initial_url;
    native.local_background = plan.background;
    native.served_background = plan.served_background;
    native.window_css = window_css;
    webkit_web_view_load_uri(webview, plan.initial_url.c_str());

    show_window(window, webview, def);
    return ok();
}

void GtkBackend::on_load_committed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    const char* uri = webkit_web_view_get_uri(it->second.webview);
    it->second.committed_uri = uri != nullptr ? uri : "";
    if (!it->second.requested_uri.empty() &&
        !is_local_page(app_origin(), it->second.committed_uri)) {
        it->second.handed_over = true;
    }
    it->second.requested_uri.clear();
    // At the commit: the start page has painted its own background over the
    // old colour, and the new document has painted nothing yet. A crashed
    // page's recovery keeps the colour of the page it shows again.
    paint_under_page(it->second, served_elsewhere(app_origin(), it->second.committed_uri, false));
    if (it->second.documents.commit()) {
        host_->page_committed(label);
    }
}

void GtkBackend::paint_under_page(NativeWindow& native, bool served) {
    if (served == native.served_background_shown) {
        return;
    }
    native.served_background_shown = served;
    const Rgba8 c = served ? native.served_background : native.local_background;
    const GdkRGBA colour = rgba_of(c);
    webkit_web_view_set_background_color(native.webview, &colour);
    // The window's shows wherever the web view draws nothing: while a dead
    // web process's page comes back, it would flash the old colour.
    paint_background(native.window_css, c);
}

void GtkBackend::on_document_confirmed(const std::string& label, std::uint64_t document) {
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second.documents.confirm(document)) {
        host_->page_committed(label);
    }
}

void GtkBackend::on_document_mark(std::uint64_t page_id, std::uint64_t document) {
    const std::string label = label_of_page(page_id);
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second.documents.mark(document)) {
        host_->page_committed(label);
    }
}

bool GtkBackend::document_current(std::string_view label, std::uint64_t document) const {
    const NativeWindow* native = find(label);
    return native != nullptr && native->documents.current(document);
}

void GtkBackend::on_web_process_terminated(const std::string& label,
                                           WebKitWebProcessTerminationReason reason) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    NativeWindow& native = it->second;
    // A dead process answers nothing: there is no busy page to ask about.
    end_busy_question(native);
    native.responsive = true;
    // The document died with its process: what it made goes now, not when
    // a successor commits, which past the budget never happens. Requests it
    // sent that the host has not read yet go with it.
    host_->page_ended(label);
    native.documents.reset();
    if (channel_) {
        channel_->drop_dead_peers();
    }
    const bool asked =
        std::exchange(native.reload_asked, false) && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
    if (!asked && !native.recoveries.take(RecoveryBudget::Clock::now())) {
        if (!native.told_budget_spent) {
            native.told_budget_spent = true;
            const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                  ? "exceeded its memory limit"
                              : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was ended"
                                                                               : "crashed";
            g_warning("the web process of window \"%s\" %s, and its page was brought back %zu "
                      "times within a minute already: the window is left as it is",
                      label.c_str(), why, RecoveryBudget::max_recoveries);
        }
        return;
    }
    // Not from inside the engine's own report: the view is still taking the
    // dead page down.
    struct Ref {
        GtkBackend* backend;
        std::string label;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* ref = static_cast<Ref*>(data);
            ref->backend->recover(ref->label);
            return G_SOURCE_REMOVE;
        },
        new Ref{this, label}, [](gpointer data) { delete static_cast<Ref*>(data); });
}

void GtkBackend::recover(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    NativeWindow& native = it->second;
    // Not a navigation of its own: the page it was showing, or the one the
    // shell had asked for, comes back. The start page recovers to the start
    // page; a hand-over that was under way is carried out.
    if (!native.requested_uri.empty()) {
        webkit_web_view_load_uri(native.webview, native.requested_uri.c_str());
    } else if (!native.committed_uri.empty()) {
        // The engine's own way back for a page whose process is gone: a new
        // process loads the current history entry again.
        webkit_web_view_reload(native.webview);
    } else {
        webkit_web_view_load_uri(native.webview, native.initial_uri.c_str());
    }
}

bool GtkBackend::allows_navigation(const std::string& label, WebKitNavigationAction* action) const {
    const NativeWindow* native = find(label);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* target = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (native == nullptr || target == nullptr) {
        return true;
    }
    const std::string_view to = target;
    // The engine writes the address the shell gave it in its own form: an
    // origin alone gains a "/".
    const std::string& asked = native->requested_uri;
    const bool by_shell = !asked.empty() && (to == asked || to == asked + "/");
    const bool history =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
    if (allow_navigation(app_origin(), {to, native->committed_uri, native->initial_uri, history,
                                        by_shell, native->handed_over})) {
        return true;
    }
    g_message("window \"%s\": refused the way back to the start page (%s) from %s", label.c_str(),
              target, native->committed_uri.c_str());
    return false;
}

void GtkBackend::on_responsiveness_changed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    NativeWindow& native = it->second;
    const bool responsive = webkit_web_view_get_is_web_process_responsive(native.webview);
    if (responsive == native.responsive) {
        return;
    }
    native.responsive = responsive;
    if (responsive) {
        g_message("window \"%s\": its page answers again", label.c_str());
        end_busy_question(native);
        return;
    }
    g_message("window \"%s\": its page stopped answering", label.c_str());
    wait_for_busy_page(native);
}

void GtkBackend::wait_for_busy_page(NativeWindow& native) {
    if (native.busy_timer != 0 || native.busy_bar != nullptr) {
        return;
    }
    struct Ref {
        GtkBackend* backend;
        std::string label;
    };
    // Not g_timeout_add_seconds: it rounds to the second and may fire up to
    // a second early, asking the writer before the page had its full time.
    native.busy_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, busy_page_patience_s * 1000,
        [](gpointer data) -> gboolean {
            auto* ref = static_cast<Ref*>(data);
            ref->backend->ask_about_busy_page(ref->label);
            return G_SOURCE_REMOVE;
        },
        new Ref{this, native.label}, [](gpointer data) { delete static_cast<Ref*>(data); });
}

void GtkBackend::ask_about_busy_page(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    NativeWindow& native = it->second;
    native.busy_timer = 0;
    if (native.responsive || native.busy_bar != nullptr) {
        return;
    }
    // In the window, not a dialog of its own: the writer may look at the
    // page, and the question goes by itself once the page answers.
    GtkWidget* bar =
        gtk_info_bar_new_with_buttons("_Wait", busy_wait, "_Reload", busy_reload, nullptr);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
    GtkWidget* text = gtk_label_new("This page is not responding. Wait for it, or reload it?");
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
    struct Ref {
        GtkBackend* backend;
        std::string label;
    };
    g_signal_connect_data(
        bar, "response", G_CALLBACK(+[](GtkInfoBar*, int response, gpointer data) {
            auto* ref = static_cast<Ref*>(data);
            ref->backend->on_busy_answer(ref->label, response);
        }),
        new Ref{this, label}, [](gpointer data, GClosure*) { delete static_cast<Ref*>(data); },
        G_CONNECT_DEFAULT);
    gtk_box_pack_start(native.content, bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    native.busy_bar = bar;
    g_message("window \"%s\": its page has not answered for %u s: asking whether to wait or "
              "reload",
              label.c_str(), busy_page_patience_s);
}

void GtkBackend::on_busy_answer(const std::string& label, int response) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    NativeWindow& native = it->second;
    end_busy_question(native);
    if (response == busy_reload) {
        g_message("window \"%s\": reloading its busy page, as asked", label.c_str());
        // A stuck process would take the reload only once its script ends:
        // it goes first, and the recovery from its end loads the page again.
        // A writer's choice, not a page that keeps crashing: the budget is
        // for the latter, and a spent one must not leave the writer without
        // the page they asked back.
        native.reload_asked = true;
        webkit_web_view_terminate_web_process(native.webview);
        return;
    }
    // Waiting: asked again after as long, if it still does not answer.
    g_message("window \"%s\": waiting for its busy page, as asked", label.c_str());
    if (!native.responsive) {
        wait_for_busy_page(native);
    }
}

void GtkBackend::end_busy_question(NativeWindow& native) {
    if (native.busy_timer != 0) {
        g_source_remove(native.busy_timer);
        native.busy_timer = 0;
    }
    if (native.busy_bar != nullptr) {
        gtk_widget_destroy(std::exchange(native.busy_bar, nullptr));
    }
}

void GtkBackend::on_window_destroyed(const std::string& label) {
    // The question goes with the window; its timer must not outlive it.
    if (auto it = windows_.find(label); it != windows_.end() && it->second.busy_timer != 0) {
        g_source_remove(it->second.busy_timer);
    }
    windows_.erase(label);
    host_->window_closed(label);
    if (windows_.empty() && running_) {
        finish_after_unload();
    }
}

// Views without a label give a null pointer, from which a std::string must not be built.
std::string GtkBackend::label_of(WebKitWebView* webview) const {
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(webview), label_key));
    return label != nullptr ? label : "";
}

// Each view is asked for its identifier at the time of the call, because a view's page identifier
// can change during its life.
std::string GtkBackend::label_of_page(std::uint64_t page_id) const {
    for (const auto& [label, window] : windows_) {
        if (window.webview != nullptr && webkit_web_view_get_page_id(window.webview) == page_id) {
            return label;
        }
    }
    return "";
}

void GtkBackend::navigate(std::string_view label, const std::string& url) {
    auto it = windows_.find(label);
    if (it != windows_.end()) {
        it->second.requested_uri = url;
        // The colour of pages served elsewhere goes under the view now, not
        // at their commit: the new document may paint before the commit's
        // word reaches this process, and would show on the start page's
        // colour meanwhile (measured: 30 ms of it on two busy cores). The
        // start page paints its own background, so none of this shows under
        // it; a navigation that fails shows the engine's error page, which
        // gets this colour too.
        if (served_elsewhere(app_origin(), url, false)) {
            paint_under_page(it->second, true);
        }
        webkit_web_view_load_uri(it->second.webview, url.c_str());
    }
}

void GtkBackend::reload(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    if (!it->second.requested_uri.empty()) {
        g_log("wrenfold-editing", G_LOG_LEVEL_DEBUG,
              "window \"%s\": reload: the navigation to %s again", it->second.label.c_str(),
              it->second.requested_uri.c_str());
        webkit_web_view_load_uri(it->second.webview, it->second.requested_uri.c_str());
    } else {
        g_log("wrenfold-editing", G_LOG_LEVEL_DEBUG, "window \"%s\": reload: the page shown",
              it->second.label.c_str());
        webkit_web_view_reload(it->second.webview);
    }
}

void GtkBackend::run() {
    if (!windows_.empty()) {
        running_ = true;
        gtk_main();
        running_ = false;
        ended_ = true;
        requests_->close();
    }
    if (channel_) {
        channel_->remove_socket(); // nothing runs our destructors after this
    }
}

bool GtkBackend::post(std::function<void()> fn) {
    return requests_->post(std::move(fn));
}

// Before init() the stored identifier belongs to no thread, so the answer is false everywhere.
bool GtkBackend::on_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

// These are the user's base folders, with nothing added for the application. Local data and logs
// share the data folder.
std::filesystem::path GtkBackend::user_dir(UserDir which) const {
    switch (which) {
    case UserDir::config:
        return g_get_user_config_dir();
    case UserDir::data:
    case UserDir::local_data:
    case UserDir::log:
        return g_get_user_data_dir();
    case UserDir::cache:
        return g_get_user_cache_dir();
    case UserDir::home:
        return g_get_home_dir();
    case UserDir::temp:
        return g_get_tmp_dir();
    }
    return {};
}

// The pointer stays valid while other windows come and go, since std::map does not move its
// entries, but it dangles once this window is destroyed.
const NativeWindow* GtkBackend::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

GtkWindow* GtkBackend::gtk_window(std::string_view label) const {
    const NativeWindow* w = find(label);
    return w != nullptr ? w->window : nullptr;
}

GtkBox* GtkBackend::content_box(std::string_view label) const {
    const NativeWindow* w = find(label);
    return w != nullptr ? w->content : nullptr;
}

const WindowDefinition* GtkBackend::definition(std::string_view label) const {
    const NativeWindow* w = find(label);
    return w != nullptr ? w->definition : nullptr;
}

// Returns copies in label order, so a caller may close windows while going through the list.
std::vector<std::string> GtkBackend::labels() const {
    std::vector<std::string> out;
    for (const auto& [label, window] : windows_) {
        out.push_back(label);
    }
    return out;
}

WebKitWebView* GtkBackend::webview(std::string_view label) const {
    const NativeWindow* w = find(label);
    return w != nullptr ? w->webview : nullptr;
}

// GTK reports logical pixels, and sizes and positions are multiplied by the scale factor to give
// physical ones: 800 by 600 at scale 2 becomes 1600 by 1200.
std::optional<WindowState> GtkBackend::window_state(std::string_view label) const {
    const NativeWindow* native = find(label);
    if (native == nullptr) {
        return std::nullopt;
    }
    GtkWindow* window = native->window;
    WindowState s;
    s.title = gtk_window_get_title(window) != nullptr ? gtk_window_get_title(window) : "";
    s.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    s.inner_width = w * scale;
    s.inner_height = h * scale;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // There is no GDK window until the widget is realised; until then the position, the outer size
    // and the state flags keep WindowState's defaults.
    if (gdk != nullptr) {
        // gtk_window_get_position() reports where the frame goes (window
        // gravity), not where the client area is: ask X for the latter.
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        s.inner_x = x * scale;
        s.inner_y = y * scale;
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        s.outer_x = frame.x * scale;
        s.outer_y = frame.y * scale;
        s.outer_width = frame.width * scale;
        s.outer_height = frame.height * scale;
        GdkWindowState st = gdk_window_get_state(gdk);
        s.maximized = (st & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        s.minimized = (st & GDK_WINDOW_STATE_ICONIFIED) != 0;
        s.fullscreen = (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        s.always_on_top = (st & GDK_WINDOW_STATE_ABOVE) != 0;
    }
    s.focused = gtk_window_is_active(window);
    s.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    s.decorated = gtk_window_get_decorated(window);
    s.resizable = gtk_window_get_resizable(window);
    s.closable = gtk_window_get_deletable(window) != FALSE;
    s.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window)) != FALSE;
    // A window of fixed size counts as not maximizable whatever its definition says; resizable is
    // read from the live window.
    s.maximizable = native->maximizable && s.resizable;
    s.minimizable = native->minimizable;
    return s;
}

// Both calls are requests to the window manager, so success means that the change was asked for,
// not that it has happened.
Status GtkBackend::toggle_maximize(std::string_view label) {
    const NativeWindow* native = find(label);
    if (native == nullptr) {
        return Error{"window not found: " + std::string(label)};
    }
    if (gtk_window_is_maximized(native->window)) {
        gtk_window_unmaximize(native->window);
    } else {
        gtk_window_maximize(native->window);
    }
    return ok();
}

} // namespace wf::shell::gtk

// The web view of a Win32 window on the WebView2 engine (engine.hpp): the
// window definition becomes the engine's options, and the engine's events
// become the Host's requests.
#include "shell/win32_webview2/webview.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "shell/bridge/bridge.hpp"
#include "shell/bridge/drop_messages.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/win32_webview2/closing.hpp"
#include "shell/win32_webview2/engine.hpp"
#include "shell/win32_webview2/no_runtime.hpp"
#include "shell/win32_webview2/script_dialogs.hpp"
#include "shell/win32_webview2/text.hpp"
#include "shell/win32_webview2/window.hpp"

namespace wf::shell::win32 {
namespace {

namespace wv = webview2;

// What the web view starts with when the definition names no browser
// arguments: the engine's out-of-process pop-ups for the web and PDF
// viewers, and its reputation look-ups of every visited address, are off.
constexpr const char* default_browser_arguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

const char* reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "";
    }
}

wv::Settings settings_of(const WindowDefinition& def) {
    wv::Settings s;
    // Not set: off, as a shipped application's default.
    s.devtools = def.devtools.value_or(false);
    s.context_menus = true;
    s.accelerator_keys = true;
    s.status_bar = true;
    s.zoom_control = def.zoom_hotkeys_enabled;
    s.scripts = !def.javascript_disabled;
    return s;
}

// The question about a busy page (Callbacks::busy_page): a bar over the top
// of the window's client area, not a dialog of its own, so that the writer
// may look at the page meanwhile and the question can go by itself once the
// page answers. An owned pop-up rather than a child: the web view's own
// windows would paint over a sibling.
class BusyBar {
  public:
    explicit BusyBar(HWND frame) : frame_(frame) {}
    ~BusyBar() { hide(); }
    BusyBar(const BusyBar&) = delete;
    BusyBar& operator=(const BusyBar&) = delete;

    // The writer's answer: reload (true) or wait.
    std::function<void(bool reload)> answer;

    void show() {
        if (bar_ != nullptr || !::IsWindow(frame_))
            return;
        static const wchar_t* const class_name = L"WrenfoldBusyBar";
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = ::GetSysColorBrush(COLOR_INFOBK);
        wc.lpszClassName = class_name;
        ::RegisterClassW(&wc); // fails harmlessly once registered
        bar_ = ::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, class_name, L"",
                                 WS_POPUP | WS_BORDER, 0, 0, 0, 0, frame_, nullptr, wc.hInstance,
                                 nullptr);
        if (bar_ == nullptr)
            return;
        ::SetWindowLongPtrW(bar_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        const auto font = reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT));
        struct Part {
            const wchar_t* cls;
            const wchar_t* text;
            DWORD style;
            int id;
        };
        for (const Part& p :
             {Part{L"STATIC", L"This page is not responding. Wait for it, or reload it?",
                   SS_LEFT | SS_CENTERIMAGE, 0},
              Part{L"BUTTON", L"&Wait", BS_PUSHBUTTON, wait_id},
              Part{L"BUTTON", L"&Reload", BS_PUSHBUTTON, reload_id}}) {
            HWND part = ::CreateWindowExW(
                0, p.cls, p.text, WS_CHILD | WS_VISIBLE | p.style, 0, 0, 0, 0, bar_,
                reinterpret_cast<HMENU>(static_cast<INT_PTR>(p.id)), wc.hInstance, nullptr);
            if (part != nullptr)
                ::SendMessageW(part, WM_SETFONT, font, FALSE);
        }
        fit();
        ::ShowWindow(bar_, SW_SHOWNOACTIVATE);
    }

    void hide() {
        if (bar_ != nullptr)
            ::DestroyWindow(std::exchange(bar_, nullptr));
    }

    bool shown() const { return bar_ != nullptr; }

    // Follows the frame's client area (moved, resized, another DPI).
    void fit() {
        if (bar_ == nullptr)
            return;
        RECT client{};
        ::GetClientRect(frame_, &client);
        POINT origin{0, 0};
        ::ClientToScreen(frame_, &origin);
        const UINT dpi = window_dpi(frame_);
        const int height = to_physical(40, dpi), button = to_physical(80, dpi),
                  gap = to_physical(8, dpi);
        const int width = client.right - client.left;
        ::SetWindowPos(bar_, nullptr, origin.x, origin.y, width, height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        const int inner = height - 2 * gap;
        ::MoveWindow(::GetDlgItem(bar_, 0), gap, gap, std::max(0, width - 2 * button - 4 * gap),
                     inner, TRUE);
        ::MoveWindow(::GetDlgItem(bar_, wait_id), width - 2 * button - 2 * gap, gap, button, inner,
                     TRUE);
        ::MoveWindow(::GetDlgItem(bar_, reload_id), width - button - gap, gap, button, inner, TRUE);
    }

  private:
    static constexpr int wait_id = 1, reload_id = 2;

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<BusyBar*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self != nullptr && msg == WM_COMMAND && HIWORD(wparam) == BN_CLICKED &&
            (LOWORD(wparam) == wait_id || LOWORD(wparam) == reload_id)) {
            // Our own window's message, not an engine handler: the answer
            // may call into the engine.
            auto answer = self->answer;
            self->hide();
            if (answer)
                answer(LOWORD(wparam) == reload_id);
            return 0;
        }
        if (msg == WM_CTLCOLORSTATIC) {
            ::SetBkColor(reinterpret_cast<HDC>(wparam), ::GetSysColor(COLOR_INFOBK));
            ::SetTextColor(reinterpret_cast<HDC>(wparam), ::GetSysColor(COLOR_INFOTEXT));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_INFOBK));
        }
        return ::DefWindowProcW(hwnd, msg, wparam, lparam);
    }

    HWND frame_;
    HWND bar_ = nullptr;
};

// The engine's word on the address of the top document now, while the web
// view lives; nothing after.
using TopSource = std::shared_ptr<std::function<std::string()>>;

class EngineWebView final : public WebView {
  public:
    // Before the engine: the engine goes first, and with it every call of
    // its callbacks.
    std::shared_ptr<BusyBar> busy_bar;
    std::unique_ptr<wv::Engine> engine;
    std::string app_origin;
    TopSource top; // for the event routes, which may outlive the engine

    ~EngineWebView() override {
        if (top)
            *top = nullptr;
        engine.reset();
        if (busy_bar) {
            busy_bar->answer = nullptr;
            busy_bar->hide();
        }
    }

    void navigate(const std::string& url) override {
        // Like a navigation the engine refuses later, a refused one is not
        // an error of the caller's (the hand-over cannot act on it).
        (void)engine->navigate(url);
    }
    Status evaluate_script(const std::string& script) override {
        // WebView2 has no script world of the host's own to keep the script
        // in, so the host looks first, as the bridge does for its senders:
        // the engine's word on the top document decides. One the bridge
        // does not trust (the server's page, even before the host has seen
        // it commit) gets nothing, and that is no failure, just as when the
        // script's own origin check turns it away on WebKitGTK. That check
        // still runs in the page, for a document that commits between this
        // look and the engine running the script.
        if (!is_local_page(app_origin, engine->source()))
            return ok();
        return engine->execute_script(script);
    }
    Result<PixelRect> bounds() const override {
        auto r = engine->bounds();
        if (!r)
            return r.error();
        return PixelRect{r->left, r->top, r->right - r->left, r->bottom - r->top};
    }
    Status open_devtools() override { return engine->open_devtools(); }
    void on_window_message(UINT msg, WPARAM wparam, LPARAM lparam) override {
        engine->on_window_message(msg, wparam, lparam);
        if (msg == WM_SIZE || msg == WM_MOVE || msg == WM_DPICHANGED)
            busy_bar->fit();
    }
    void close_page(std::function<void()> close_window, bool ask) override {
        close_after_unload(*engine, std::move(close_window), ask);
        // After the engine knows: a question answered now finds it quiet.
        if (!ask)
            answer_script_dialogs_for_session_end();
    }
};

// Events go to the sending document the way its answers do: posted to that
// document or frame, and dropped once another has replaced it there. The
// reply knows of a replacement only once our handlers have seen it, so the
// engine's current top document is asked as well: one that is not local
// (the server's page, even before the host has seen it commit) gets
// nothing.
class ReplyRoute final : public EventRoute {
  public:
    ReplyRoute(std::uint64_t document, wv::Reply reply, TopSource top, std::string app_origin)
        : EventRoute(document), reply_(std::move(reply)), top_(std::move(top)),
          app_origin_(std::move(app_origin)) {}
    bool deliver(const std::string& delivery) override {
        if (!*top_ || !is_local_page(app_origin_, (*top_)()))
            return false;
        return reply_(delivery);
    }

  private:
    wv::Reply reply_;
    TopSource top_;
    std::string app_origin_;
};

// One bridge call arriving as a web message: decoded, handed to the Host
// with the sender the engine named, and answered to that sender alone.
void on_message(Backend& backend, Host& host, const std::string& label, const TopSource& top,
                wv::Message message, wv::Reply reply) {
    // The transport script posts strings only; anything else is not ours.
    if (!message.body_is_string)
        return;
    auto call = decode_web_message(message.body);
    if (!call)
        return; // no call id: nothing could be answered
    const std::uint64_t id = call->id;
    Backend* loop = &backend;
    auto events = std::make_shared<ReplyRoute>(message.document, reply, top,
                                               std::string(backend.app_origin()));
    Responder respond = [loop, reply = std::move(reply), id](Result<nlohmann::json> answer) {
        auto deliver = [reply, id, answer = std::move(answer)] {
            // False when the sender is gone: the answer is dropped, never
            // handed to the document that replaced it.
            (void)reply(encode_web_message_reply(id, answer));
        };
        if (loop->on_main_thread())
            deliver();
        else
            (void)loop->post(std::move(deliver)); // the loop has ended: dropped
    };
    if (call->refusal) {
        respond(Error{*call->refusal});
        return;
    }
    BridgeRequest request;
    request.window = label;
    request.webview = label;
    // Who sent it is the engine's word, never the page's. An iframe's only
    // ancestor is the top document: the engine reports no deeper frames.
    request.origin = message.opaque_origin ? "null" : origin_of_address(message.source);
    if (message.from_frame)
        request.ancestors.push_back(origin_of_address(message.top_source));
    request.key = std::move(call->key);
    request.events = std::move(events);
    // The script posts the arguments whatever the frame; a sender that is
    // not local gets its answer from the key alone, and its arguments are
    // not read, let alone parsed.
    if (is_local_sender(backend.app_origin(), request.origin, request.ancestors))
        request.args_text = std::move(call->body);
    else
        request.args_withheld = true;
    host.bridge_request(std::move(request), std::move(respond));
}

// A drop message of the shell's drop script: true when `message` is one,
// whether or not it is passed on. Only the top document counts (the script
// reports from there alone, and its positions are the web view's), and only
// when that document is local as the engine names it; the paths are the
// engine's file objects, never anything in the text.
bool take_file_drop(Backend& backend, Host& host, const std::string& label,
                    const wv::Message& message) {
    if (!message.body_is_string)
        return false;
    auto drop = decode_drop_message(message.body);
    if (!drop)
        return false;
    if (message.from_frame || message.opaque_origin ||
        !is_local_page(backend.app_origin(), message.source))
        return true;
    if (drop->kind == FileDrop::Kind::drop && message.files)
        drop->paths = message.files();
    host.file_drop(label, std::move(*drop));
    return true;
}

} // namespace

Status prepare_webviews() {
    if (auto sta = wv::enter_sta(); !sta)
        return Error{"cannot set up the web view: " + sta.error().message};
    auto version = wv::installed_runtime(wv::loader_beside_executable());
    if (!version) {
        wv::show_missing_runtime(widen(version.error().message));
        return Error{"cannot set up the web view: " + version.error().message};
    }
    return ok();
}

Result<std::unique_ptr<WebView>> create_webview(Backend& backend, Host& host, HWND window,
                                                const WindowPlan& plan, WebViewHooks hooks) {
    const WindowDefinition& def = *plan.definition;
    const std::string label = def.label;

    wv::Options options;
    options.data_dir = plan.data_dir;
    options.parent = window;
    options.settings = settings_of(def);
    // The transport first: the page script's requests need a listener from
    // the moment it runs.
    options.page_scripts.push_back(web_message_transport_script());
    options.page_scripts.push_back(plan.bridge_script + "();");
    if (auto links = link_handoff_script(plan.link_handoffs); !links.empty()) {
        options.page_scripts.push_back(std::move(links));
    }
    options.page_scripts.insert(options.page_scripts.end(), plan.page_scripts.begin(),
                                plan.page_scripts.end());
    // Still before every script of the page's own, which is all it needs.
    options.file_drops = def.drag_drop_enabled;
    if (options.file_drops)
        options.page_scripts.push_back(web_message_drop_script());
    options.initial_url = plan.initial_url;
    options.app_origin = std::string(backend.app_origin());
    options.browser_arguments = def.additional_browser_args.value_or(default_browser_arguments);
    options.background = {plan.background.r, plan.background.g, plan.background.b,
                          plan.background.a};
    options.served_background = {plan.served_background.r, plan.served_background.g,
                                 plan.served_background.b, plan.served_background.a};

    auto ready = std::make_shared<std::optional<Status>>();
    wv::Callbacks callbacks;
    callbacks.ready = [ready](Status status) { *ready = std::move(status); };
    callbacks.app_request = [&host](const std::string& uri) {
        HttpResponse answer = host.asset_request(uri);
        return wv::Response{answer.status, reason_phrase(answer.status), std::move(answer.headers),
                            std::move(answer.body)};
    };
    auto top = std::make_shared<std::function<std::string()>>();
    callbacks.message = [&backend, &host, label, top,
                         drops = def.drag_drop_enabled](wv::Message message, wv::Reply reply) {
        if (drops && take_file_drop(backend, host, label, message))
            return;
        on_message(backend, host, label, top, std::move(message), std::move(reply));
    };
    // Never a second window. A "_blank" link is the link-click script's
    // (the system's handler, for what the open rule allows); whatever else
    // asks for a window (window.open, a script-made link) gets nothing, as
    // on an engine that has no pop-ups at all.
    callbacks.new_window = [](const std::string&, bool) {};
    callbacks.page_committed = [&host, label] { host.page_committed(label); };
    callbacks.accelerator = std::move(hooks.accelerator);
    // As WebKitGTK does for an element that goes fullscreen: the window fills
    // the screen, and gives it back when the element leaves.
    callbacks.fullscreen = [window](bool on) { win32::set_fullscreen(window, on); };
    // Nobody may be watching standard error (a GUI program started from
    // Explorer); then it goes nowhere, which is no failure.
    // Posted by the engine, never shown from inside one of its handlers.
    auto busy_bar = std::make_shared<BusyBar>(window);
    callbacks.busy_page = [busy_bar, label](bool ask) {
        std::fprintf(stderr,
                     ask ? "wrenfold: window \"%s\": its page is not answering: asking whether to "
                           "wait or reload\n"
                         : "wrenfold: window \"%s\": its page answers again\n",
                     label.c_str());
        std::fflush(stderr);
        if (ask)
            busy_bar->show();
        else
            busy_bar->hide();
    };
    callbacks.notice = [](const std::string& text) {
        std::fprintf(stderr, "wrenfold: %s\n", text.c_str());
        std::fflush(stderr);
    };

    // The page's window.close() closes as the close button does: the page
    // is asked first. Posted: the engine's handler must return first.
    callbacks.close_requested = [window] { ::PostMessageW(window, WM_CLOSE, 0, 0); };
    // The host draws the page's dialogs, titled with the window's title.
    callbacks.script_dialog = [window](const wv::ScriptDialog& dialog, wv::DialogAnswer answer) {
        run_script_dialog(window, dialog.kind, dialog.message, dialog.default_text,
                          std::move(answer));
    };

    wv::StartError why;
    auto started = wv::Engine::start(std::move(options), std::move(callbacks), &why);
    if (!started)
        return Error{"cannot create the web view: " + started.error().message};
    auto view = std::make_unique<EngineWebView>();
    view->engine = std::move(*started);
    *top = [engine = view->engine.get()] { return engine->source(); };
    view->top = top;
    busy_bar->answer = [engine = view->engine.get()](bool reload) {
        engine->answer_busy_page(reload);
    };
    view->busy_bar = std::move(busy_bar);
    view->app_origin = std::string(backend.app_origin());

    // The engine reports from this thread's message loop; the run's own loop
    // starts only once every window exists.
    MSG msg;
    while (!ready->has_value() && ::IsWindow(window)) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0)
                ::PostQuitMessage(static_cast<int>(msg.wParam)); // for the run's loop
            break;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    if (!ready->has_value())
        return Error{"cannot create the web view: its window closed while it started"};
    if (!**ready) {
        // A runtime too old to serve the app-local origin safely is as good
        // as none to the user; any other failure is reported as it is.
        const wv::StartFailure kind = view->engine->failure().kind;
        if (kind == wv::StartFailure::no_runtime || kind == wv::StartFailure::old_runtime)
            wv::show_missing_runtime(widen((*ready)->error().message));
        return Error{"cannot create the web view: " + (*ready)->error().message};
    }
    if (def.focus)
        view->engine->focus();
    return std::unique_ptr<WebView>(std::move(view));
}

} // namespace wf::shell::win32

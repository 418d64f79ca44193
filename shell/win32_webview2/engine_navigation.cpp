// Navigation and sources: what the top document may load, what it committed,
// and the windows a page asks for.
#include "shell/win32_webview2/engine_impl.hpp"

namespace wf::shell::webview2 {

using namespace engine_detail;

void Engine::Impl::navigate_initial() {
    // A recovered web view shows what the dead one showed, or was
    // about to show.
    std::string url = options.initial_url;
    if (recovering)
        url = !requested.empty() ? requested : committed_source;
    const HRESULT hr = webview->Navigate(widen(url).c_str());
    if (FAILED(hr))
        return fail("cannot load the start page", hr);
    recovering = false;
    is_ready = true;
    report_ready(ok());
}

HRESULT Engine::Impl::subscribe_page_loads() {
    std::weak_ptr<Impl> weak = weak_from_this();
    EventRegistrationToken token{};
    HRESULT hr = webview->add_NewWindowRequested(
        NewWindowRequested::make([weak](ICoreWebView2*,
                                        ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Handled before anything else can fail: an unhandled
            // request opens the engine's own popup window.
            args->put_Handled(TRUE);
            if (auto self = weak.lock())
                self->on_new_window(args);
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    hr = webview->add_ContentLoading(
        ContentLoading::make([weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
            if (auto self = weak.lock())
                self->on_committed(args);
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    // A move within the document (history.pushState, a fragment) raises
    // no ContentLoading; without it, a recovery would take the writer
    // back to where the document was first loaded.
    hr = webview->add_SourceChanged(
        SourceChanged::make([weak](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* args) {
            BOOL new_document = TRUE;
            auto self = weak.lock();
            if (self && SUCCEEDED(args->get_IsNewDocument(&new_document)) && !new_document)
                self->on_same_document_move();
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    return S_OK;
}

HRESULT Engine::Impl::subscribe_navigation_starting() {
    std::weak_ptr<Impl> weak = weak_from_this();
    EventRegistrationToken token{};
    // Every navigation of the top document, whoever asked (the shell,
    // the page, the engine's Back on Alt+Left or the mouse's back
    // button), before it starts.
    HRESULT hr = webview->add_NavigationStarting(
        NavigationStarting::make([weak, drops = options.file_drops](
                                     ICoreWebView2*,
                                     ICoreWebView2NavigationStartingEventArgs* args) {
            CoString uri;
            if (FAILED(args->get_Uri(uri.put())))
                return S_OK;
            // A dropped file that the page's script did not take (a
            // page that stopped it from loading, a runtime that skipped
            // it) navigates the top document to its file: address;
            // nothing else of ours goes there.
            if (drops && _wcsnicmp(uri.str().c_str(), L"file:", 5) == 0) {
                args->put_Cancel(TRUE);
                return S_OK;
            }
            auto self = weak.lock();
            if (!self)
                return S_OK;
            if (!self->allows_navigation(narrow(uri.str()), args)) {
                args->put_Cancel(TRUE);
                return S_OK;
            }
            // The navigation that unloads the page for a close: its end
            // (subscribe_closing) tells whether the page agreed to go.
            UINT64 id = 0;
            if (self->unload_done && !self->unload_navigation && uri.str() == L"about:blank" &&
                SUCCEEDED(args->get_NavigationId(&id)))
                self->unload_navigation = id;
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    return S_OK;
}

// Whether a navigation about to start may go ahead (allow_navigation()).
bool Engine::Impl::allows_navigation(const std::string& target,
                                     ICoreWebView2NavigationStartingEventArgs* args) const {
    if (closed)
        return true;
    // Every runtime this launcher starts on (ICoreWebView2_22) names the
    // kind. Should one not, the move is taken for a new document: the
    // start page itself is still refused, whatever way leads there.
    bool history = false;
    auto args3 = ComPtr<ICoreWebView2NavigationStartingEventArgs>(args)
                     .as<ICoreWebView2NavigationStartingEventArgs3>(
                         IID_ICoreWebView2NavigationStartingEventArgs3);
    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
    if (args3 && SUCCEEDED(args3->get_NavigationKind(&kind)))
        history = kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
    // The engine writes the address the shell gave it in its own form:
    // an origin alone gains a "/". A recovery asks for the page the
    // window showed (or the one asked for): from a page served
    // elsewhere that is that page itself, never the way back.
    const bool by_shell = !requested.empty() && (target == requested || target == requested + "/");
    NavigationRequest request;
    request.target = target;
    request.shown = committed_source;
    request.start_page = options.initial_url;
    request.history = history;
    request.by_shell = by_shell;
    request.handed_over = handed_over;
    if (!allow_navigation(options.app_origin, request)) {
        if (callbacks.notice)
            callbacks.notice("refused the way back to the start page (" + target + ") from " +
                             committed_source);
        return false;
    }
    // Only a local page, or the shell, leads the window to an app-local
    // page: a page served elsewhere would choose which one, with which
    // query, and could post a form of any size to it.
    return by_shell || !is_local_page(options.app_origin, target) ||
           is_local_page(options.app_origin, committed_source);
}

// The same for a frame's own navigation: an app-local document is
// framed only by a local top document, the one the frame was made in.
bool Engine::Impl::allows_frame_navigation(const Frame& frame, const std::string& target) const {
    return closed || !is_local_page(options.app_origin, target) ||
           (frame.parent_generation == top_generation &&
            is_local_page(options.app_origin, frame.parent_source));
}

// The engine paints this colour between navigations too, until the next
// page renders: changed at NavigationStarting, it would show a white
// frame of the start page's going before the server has even answered,
// and for navigations cancelled later. At ContentLoading the old page
// has gone and the new one has rendered nothing yet.
void Engine::Impl::paint_under_page(ICoreWebView2ContentLoadingEventArgs* args) {
    BOOL error_page = FALSE;
    UINT64 id = 0;
    if (args != nullptr) {
        (void)args->get_IsErrorPage(&error_page);
        // The close's about:blank is no page of the window's: the
        // window goes with the colour it has.
        if (unload_navigation && SUCCEEDED(args->get_NavigationId(&id)) && id == *unload_navigation)
            return;
    }
    const bool served = served_elsewhere(options.app_origin, committed_source, error_page != FALSE);
    if (served == served_background_shown)
        return;
    served_background_shown = served;
    put_background();
}

void Engine::Impl::on_committed(ICoreWebView2ContentLoadingEventArgs* args) {
    leave_fullscreen_later();
    // A new document: whatever hung is not what the window shows now.
    if (busy)
        defer_end_busy();
    ++top_generation;
    top_opaque = false;
    CoString source;
    if (webview && SUCCEEDED(webview->get_Source(source.put())))
        committed_source = narrow(source.str());
    // The shell's own navigation has left the app-local pages: the
    // hand-over, which nothing undoes.
    if (!requested.empty() && !is_local_page(options.app_origin, committed_source))
        handed_over = true;
    requested.clear();
    paint_under_page(args);
    if (callbacks.page_committed)
        callbacks.page_committed();
}

// Still the same document, and so the same origin: only the address the
// window shows, and would show again after a recovery, moves on.
void Engine::Impl::on_same_document_move() {
    CoString source;
    if (!closed && webview && SUCCEEDED(webview->get_Source(source.put())))
        committed_source = narrow(source.str());
}

void Engine::Impl::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (closed || !callbacks.new_window)
        return;
    CoString uri;
    BOOL user = FALSE;
    if (FAILED(args->get_Uri(uri.put())))
        return;
    args->get_IsUserInitiated(&user);
    callbacks.new_window(narrow(uri.str()), user != FALSE);
}

} // namespace wf::shell::webview2

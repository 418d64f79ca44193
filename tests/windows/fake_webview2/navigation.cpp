// Navigation and sources: a navigation's events, the commit, the history.
#include "fake_engine.hpp"

namespace fake_webview2::detail {

const ICoreWebView2NewWindowRequestedEventArgsVtbl* new_window_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
        t.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<NewWindowArgs>(This)->uri);
            return S_OK;
        };
        t.get_IsUserInitiated = [](ICoreWebView2NewWindowRequestedEventArgs* This,
                                   BOOL* out) -> HRESULT {
            *out = self<NewWindowArgs>(This)->user;
            return S_OK;
        };
        t.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* This, BOOL h) -> HRESULT {
            self<NewWindowArgs>(This)->handled = h;
            return S_OK;
        };
        t.get_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* This, BOOL* h) -> HRESULT {
            *h = self<NewWindowArgs>(This)->handled;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

const ICoreWebView2NavigationStartingEventArgs3Vtbl* navigation_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2NavigationStartingEventArgs3Vtbl>();
        t.get_Uri = [](ICoreWebView2NavigationStartingEventArgs3* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<NavigationArgs>(This)->uri);
            return S_OK;
        };
        t.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs3* This, BOOL c) -> HRESULT {
            self<NavigationArgs>(This)->cancel = c;
            return S_OK;
        };
        t.get_NavigationId = [](ICoreWebView2NavigationStartingEventArgs3* This,
                                UINT64* out) -> HRESULT {
            *out = self<NavigationArgs>(This)->id;
            return S_OK;
        };
        t.get_NavigationKind = [](ICoreWebView2NavigationStartingEventArgs3* This,
                                  COREWEBVIEW2_NAVIGATION_KIND* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = self<NavigationArgs>(This)->kind;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

NavigationArgs* make_navigation_args(const std::string& uri, COREWEBVIEW2_NAVIGATION_KIND kind) {
    auto* a = create<NavigationArgs>(navigation_vtbl(), "NavigationStartingEventArgs",
                                     {&IID_ICoreWebView2NavigationStartingEventArgs,
                                      &IID_ICoreWebView2NavigationStartingEventArgs2,
                                      &IID_ICoreWebView2NavigationStartingEventArgs3});
    a->uri = uri;
    a->kind = kind;
    return a;
}

const ICoreWebView2NavigationCompletedEventArgsVtbl* completed_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2NavigationCompletedEventArgsVtbl>();
        t.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* This,
                             BOOL* out) -> HRESULT {
            *out = self<CompletedArgs>(This)->success;
            return S_OK;
        };
        t.get_WebErrorStatus = [](ICoreWebView2NavigationCompletedEventArgs* This,
                                  COREWEBVIEW2_WEB_ERROR_STATUS* out) -> HRESULT {
            *out = self<CompletedArgs>(This)->status;
            return S_OK;
        };
        t.get_NavigationId = [](ICoreWebView2NavigationCompletedEventArgs* This,
                                UINT64* out) -> HRESULT {
            *out = self<CompletedArgs>(This)->id;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

const ICoreWebView2ContentLoadingEventArgsVtbl* content_loading_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ContentLoadingEventArgsVtbl>();
        t.get_IsErrorPage = [](ICoreWebView2ContentLoadingEventArgs* This, BOOL* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = self<ContentLoadingArgs>(This)->error_page;
            return S_OK;
        };
        t.get_NavigationId = [](ICoreWebView2ContentLoadingEventArgs* This,
                                UINT64* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = self<ContentLoadingArgs>(This)->id;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

ContentLoadingArgs* make_content_loading(UINT64 id, bool error_page) {
    auto* a = create<ContentLoadingArgs>(content_loading_vtbl(), "ContentLoadingEventArgs",
                                         {&IID_ICoreWebView2ContentLoadingEventArgs});
    a->id = id;
    a->error_page = error_page ? TRUE : FALSE;
    return a;
}

const ICoreWebView2SourceChangedEventArgsVtbl* source_changed_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2SourceChangedEventArgsVtbl>();
        t.get_IsNewDocument = [](ICoreWebView2SourceChangedEventArgs* This, BOOL* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = self<SourceChangedArgs>(This)->new_document;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

const ICoreWebView2DOMContentLoadedEventArgsVtbl* dom_loaded_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2DOMContentLoadedEventArgsVtbl>();
        t.get_NavigationId = [](ICoreWebView2DOMContentLoadedEventArgs* This,
                                UINT64* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = self<DomLoadedArgs>(This)->id;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// SourceChanged comes only when the Source did change: not for a reload,
// nor for a pushState to the address the page has already. A move inside
// the document (pushState, replaceState, a fragment) says so with
// IsNewDocument FALSE.
void raise_source_changed(bool new_document) {
    auto* top = reinterpret_cast<ICoreWebView2*>(state().webview);
    auto* a = create<SourceChangedArgs>(source_changed_vtbl(), "SourceChangedEventArgs",
                                        {&IID_ICoreWebView2SourceChangedEventArgs});
    a->new_document = new_document ? TRUE : FALSE;
    auto* args = iface<SourceChangedArgs, ICoreWebView2SourceChangedEventArgs>(a);
    raise<ICoreWebView2SourceChangedEventHandler>(event("SourceChanged"), top, args);
    release_if(args);
}

void raise_history_changed() {
    raise<ICoreWebView2HistoryChangedEventHandler>(
        event("HistoryChanged"), reinterpret_cast<ICoreWebView2*>(state().webview),
        static_cast<IUnknown*>(nullptr));
}

void raise_dom_content_loaded(UINT64 id) {
    auto* a = create<DomLoadedArgs>(dom_loaded_vtbl(), "DOMContentLoadedEventArgs",
                                    {&IID_ICoreWebView2DOMContentLoadedEventArgs});
    a->id = id;
    auto* args = iface<DomLoadedArgs, ICoreWebView2DOMContentLoadedEventArgs>(a);
    raise<ICoreWebView2DOMContentLoadedEventHandler>(
        event("DOMContentLoaded"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    release_if(args);
}

// The events of a commit, in the engine's documented order: SourceChanged
// (when the address changed), ContentLoading, HistoryChanged (when the
// session history did). The Source has changed before any is raised.
void raise_commit_events(UINT64 id, bool error_page, bool source_changed, bool history_changed) {
    auto* top = reinterpret_cast<ICoreWebView2*>(state().webview);
    if (source_changed)
        raise_source_changed(true);
    ContentLoadingArgs* cl = make_content_loading(id, error_page);
    auto* cl_args = iface<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs>(cl);
    raise<ICoreWebView2ContentLoadingEventHandler>(event("ContentLoading"), top, cl_args);
    release_if(cl_args);
    if (history_changed)
        raise_history_changed();
}

// A new history entry for the top document `doc` at `uri`: the entries
// after the current one go.
void push_history(const std::string& uri, std::uint64_t doc) {
    State& s = state();
    if (!s.history.empty()) {
        s.history.resize(s.history_at + 1);
        s.history_documents.resize(s.history_at + 1);
    }
    s.history.push_back(uri);
    s.history_documents.push_back(doc);
    s.history_at = s.history.size() - 1;
}

void commit(const std::string& uri, UINT64 id, bool error_page, bool history_changed) {
    State& s = state();
    const bool source_changed = uri != s.top_source;
    s.top_source = uri;
    s.has_document = true;
    // The history entry the navigation went to holds this new document.
    ++s.document;
    if (s.history_at < s.history_documents.size())
        s.history_documents[s.history_at] = s.document;
    // A new document, which has started no download yet.
    s.automatic_downloads = 0;
    s.automatic_downloads_denied = false;
    log(std::string(error_page ? "commit error page " : "commit ") + uri);
    raise_commit_events(id, error_page, source_changed, history_changed);
    if (s.paused && (s.awaited.empty() || s.awaited == uri)) {
        s.paused = false;
        s.awaited.clear();
        if (s.stalled) {
            s.stalled = false;
            later(replay_next);
        }
    }
}

void navigation_completed(UINT64 id, const std::string& uri, bool success,
                          COREWEBVIEW2_WEB_ERROR_STATUS status) {
    const bool cancelled = !success && status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
    log(std::string("navigation completed ") +
        (success     ? ""
         : cancelled ? "cancelled "
                     : "failed " + std::to_string(static_cast<int>(status)) + " ") +
        uri);
    auto* a = create<CompletedArgs>(completed_vtbl(), "NavigationCompletedEventArgs",
                                    {&IID_ICoreWebView2NavigationCompletedEventArgs});
    a->id = id;
    a->success = success ? TRUE : FALSE;
    a->status = status;
    auto* args = iface<CompletedArgs, ICoreWebView2NavigationCompletedEventArgs>(a);
    raise<ICoreWebView2NavigationCompletedEventHandler>(
        event("NavigationCompleted"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    release_if(args);
}

// A navigation of the top document, as Navigate, Reload, the page or the
// session history starts it: NavigationStarting (which may cancel it), then
// the commit, then NavigationCompleted. `history_to`: the history entry a
// BACK_OR_FORWARD move goes to.

// `form_bytes`: a form's submission, posting that many bytes; its document
// is requested (and so reaches the host's filter) once the navigation has
// started.
void start_navigation(const std::string& uri, COREWEBVIEW2_NAVIGATION_KIND kind,
                      std::size_t history_to, std::optional<std::size_t> form_bytes) {
    State& s = state();
    if (s.webview == nullptr || reinterpret_cast<Object*>(s.webview)->dead)
        return;
    NavigationArgs* a = make_navigation_args(uri, kind);
    auto* args = iface<NavigationArgs, ICoreWebView2NavigationStartingEventArgs>(a);
    const UINT64 id = state().next_navigation++;
    a->id = id;
    raise<ICoreWebView2NavigationStartingEventHandler>(
        event("NavigationStarting"), reinterpret_cast<ICoreWebView2*>(s.webview), args);
    const bool cancelled = a->cancel != FALSE;
    release_if(args);
    if (cancelled) {
        // The page, its Source and the session history stay as they were.
        log("navigation cancelled " + uri);
        navigation_completed(id, uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        return;
    }
    // One still waiting for its server is replaced by this one: in the
    // engine's documented order, this one's NavigationStarting, then the
    // other's NavigationCompleted (OPERATION_CANCELED), then the rest of
    // this one. The replaced one never commits.
    if (s.pending) {
        const State::Pending old = *s.pending;
        s.pending.reset();
        log("navigation superseded " + old.uri);
        navigation_completed(old.id, old.uri, false,
                             COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    }
    before_unload([uri, kind, history_to, id, form_bytes](bool leave) {
        State& s = state();
        if (!leave) {
            log("navigation cancelled by the page " + uri);
            navigation_completed(id, uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return;
        }
        if (s.webview == nullptr || reinterpret_cast<Object*>(s.webview)->dead)
            return;
        if (form_bytes)
            request_resource(uri, fake_webview2::RequestSource::document,
                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, "POST", *form_bytes);
        if (!s.slow.empty() && uri.rfind(s.slow, 0) == 0) {
            // The old document stays, and so does the Source, until the
            // server answers ("respond").
            log("waiting for the server at " + uri);
            s.pending = State::Pending{uri, kind, history_to, id};
            return;
        }
        finish_navigation(uri, kind, history_to, id);
    });
}

// The old document agreed to go: it unloads, the new one commits.
void finish_navigation(const std::string& uri, COREWEBVIEW2_NAVIGATION_KIND kind,
                       std::size_t history_to, UINT64 id) {
    State& s = state();
    unload_document();
    if (kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD)
        s.history_at = history_to;
    else if (kind == COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT)
        push_history(uri, 0); // its document is the commit's
    // Nothing listens (or no name resolves) where the scenario says so: the
    // engine shows its own error page for the address, and the navigation
    // ends unsuccessful with the reason.
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failure;
    for (const auto& [prefix, status] : s.failing)
        if (uri.rfind(prefix, 0) == 0)
            failure = status;
    // A reload leaves the session history as it was.
    commit(uri, id, failure.has_value(), kind != COREWEBVIEW2_NAVIGATION_KIND_RELOAD);
    if (failure) {
        navigation_completed(id, uri, false, *failure);
    } else {
        raise_dom_content_loaded(id);
        navigation_completed(id, uri, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    }
}

// "push-state URI", "replace-state URI", "fragment URI": the top document
// moves within itself. The Source changes, with SourceChanged saying
// IsNewDocument FALSE, and the history with HistoryChanged; no
// NavigationStarting, ContentLoading or NavigationCompleted, and the
// document (its scripts, its bridge) stays.
void move_within_document(const std::string& how, const std::string& uri) {
    State& s = state();
    log("same document " + how + " " + uri);
    const bool changed = uri != s.top_source;
    if (how == "replace-state" && !s.history.empty())
        s.history[s.history_at] = uri;
    else
        push_history(uri, s.document);
    s.top_source = uri;
    if (changed)
        raise_source_changed(false);
    raise_history_changed();
}

// "back" / "forward": to the neighbouring entry of the session history.
void move_in_history(int step) {
    State& s = state();
    const bool can =
        step < 0 ? s.history_at > 0 && !s.history.empty() : s.history_at + 1 < s.history.size();
    if (!can) {
        log(std::string("history: nothing ") + (step < 0 ? "back" : "forward"));
        return;
    }
    const std::size_t to = step < 0 ? s.history_at - 1 : s.history_at + 1;
    log(std::string("history ") + (step < 0 ? "back" : "forward") + " to " + s.history[to]);
    if (to < s.history_documents.size() && s.history_documents[to] == s.document) {
        // An entry of the document itself (a pushState, a fragment): the
        // page's popstate, a move within the document.
        log("same document history " + s.history[to]);
        const bool changed = s.history[to] != s.top_source;
        s.history_at = to;
        s.top_source = s.history[to];
        if (changed)
            raise_source_changed(false);
        raise_history_changed();
        return;
    }
    start_navigation(s.history[to], COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD, to);
}

} // namespace fake_webview2::detail

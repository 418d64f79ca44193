// Resources: requests, their filters, the host's responses and the network.
#include "fake_engine.hpp"

namespace fake_webview2::detail {

const ICoreWebView2WebResourceResponseVtbl* response_vtbl() {
    static const auto v = base_table<ICoreWebView2WebResourceResponseVtbl>();
    return &v;
}

const ICoreWebView2WebResourceRequestVtbl* request_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2WebResourceRequestVtbl>();
        t.get_Uri = [](ICoreWebView2WebResourceRequest* This, LPWSTR* uri) -> HRESULT {
            *uri = co_string(self<Request>(This)->uri);
            return S_OK;
        };
        t.get_Method = [](ICoreWebView2WebResourceRequest* This, LPWSTR* method) -> HRESULT {
            *method = co_string(self<Request>(This)->method);
            return S_OK;
        };
        // The body stays in the engine's processes until the host reads it:
        // logged, so that a test sees whether it was read at all.
        t.get_Content = [](ICoreWebView2WebResourceRequest* This, IStream** out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            log("request body read " + self<Request>(This)->uri + " " +
                std::to_string(self<Request>(This)->body) + " bytes");
            *out = nullptr;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

const ICoreWebView2WebResourceRequestedEventArgsVtbl* request_args_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
        t.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                           ICoreWebView2WebResourceRequest** out) -> HRESULT {
            Request* r = self<RequestArgs>(This)->request;
            ++r->refs;
            *out = iface<Request, ICoreWebView2WebResourceRequest>(r);
            return S_OK;
        };
        t.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                            ICoreWebView2WebResourceResponse* response) -> HRESULT {
            auto* args = self<RequestArgs>(This);
            // Only responses made by this environment are accepted, as the
            // real engine does.
            if (response == nullptr || reinterpret_cast<Object*>(response)->vtbl != response_vtbl())
                return E_INVALIDARG;
            release_if(args->response != nullptr
                           ? iface<Response, ICoreWebView2WebResourceResponse>(args->response)
                           : nullptr);
            response->lpVtbl->AddRef(response);
            args->response = self<Response>(response);
            return S_OK;
        };
        t.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) -> HRESULT {
            *c = self<RequestArgs>(This)->context;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// Whether a filter covers `uri` for a request of this resource context and
// source kind.
bool filtered(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
              fake_webview2::RequestSource source) {
    for (const auto& f : state().filters)
        if (fake_webview2::filter_covers(f, uri, context, source))
            return true;
    return false;
}

// A request that no handler answered goes out as the engine sends any:
// "*.localhost" resolves to 127.0.0.1, so an app-local one would reach
// whatever listens on port 80, under the start page's own origin.
void to_network(const std::string& uri, const char* why) {
    log("network " + uri + " " + why);
    std::string rest = uri.substr(uri.find("://") == std::string::npos ? 0 : uri.find("://") + 3);
    std::string host = rest.substr(0, rest.find_first_of("/:?#"));
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "wrenfold.localhost")
        fault("an app-local request went to the network: " + uri);
}

// The engine reads a response's stream on a thread of its own.
std::vector<unsigned char> read_off_thread(IStream* content) {
    std::vector<unsigned char> body;
    if (content == nullptr)
        return body;
    std::thread reader([&] {
        unsigned char chunk[65536];
        ULONG n = 0;
        while (SUCCEEDED(content->lpVtbl->Read(content, chunk, sizeof chunk, &n)) && n > 0)
            body.insert(body.end(), chunk, chunk + n);
    });
    reader.join();
    return body;
}

// A request as the engine makes it: answered by the host when a filter
// covers it, else sent to the network.
void request_resource(const std::string& uri, fake_webview2::RequestSource source,
                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, const std::string& method,
                      std::size_t body) {
    if (!filtered(uri, context, source)) {
        to_network(uri, "unfiltered");
        return;
    }
    auto* request = create<Request>(request_vtbl(), "WebResourceRequest",
                                    {&IID_ICoreWebView2WebResourceRequest});
    request->uri = uri;
    request->method = method;
    request->body = body;
    auto* a = create<RequestArgs>(request_args_vtbl(), "WebResourceRequestedEventArgs",
                                  {&IID_ICoreWebView2WebResourceRequestedEventArgs});
    a->request = request;
    a->context = context;
    auto* args = iface<RequestArgs, ICoreWebView2WebResourceRequestedEventArgs>(a);
    if (method != "GET")
        log("request " + method + " " + uri + " " + std::to_string(body) + " bytes");
    raise<ICoreWebView2WebResourceRequestedEventHandler>(
        event("WebResourceRequested"), reinterpret_cast<ICoreWebView2*>(state().webview), args);
    if (a->response == nullptr) {
        to_network(uri, "unanswered");
    } else {
        Response* r = a->response;
        log("response " + uri + " " + std::to_string(r->status) + " " + escape(r->reason) + " | " +
            escape(r->headers) + " | " + hex(read_off_thread(r->content)));
        release_if(iface<Response, ICoreWebView2WebResourceResponse>(r));
    }
    release_if(iface<Request, ICoreWebView2WebResourceRequest>(request));
    release_if(args);
}

// "request URI [SOURCE] [CONTEXT]" and "post URI BYTES [SOURCE] [CONTEXT]":
// SOURCE frame (a cross-origin frame), worker (a service worker) or
// shared-worker; CONTEXT one of the resource contexts (document, image,
// script, fetch, ...: the SDK's names, lower case, '-' for '_'). A request
// names none by default as its address's kind says, a post is a fetch().
void request_line(const std::string& line) {
    std::istringstream in(line);
    std::string verb, uri, bytes;
    in >> verb >> uri;
    if (verb == "post")
        in >> bytes;
    auto source = fake_webview2::RequestSource::document;
    auto context = verb == "post" ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH
                                  : fake_webview2::default_context(uri);
    for (std::string word; in >> word;) {
        if (word == "frame") {
            source = fake_webview2::RequestSource::cross_origin_frame;
        } else if (word == "worker") {
            source = fake_webview2::RequestSource::service_worker;
        } else if (word == "shared-worker") {
            source = fake_webview2::RequestSource::shared_worker;
        } else if (auto named = fake_webview2::context_named(word)) {
            context = *named;
        } else {
            log("SCENARIO unknown line " + line);
            return;
        }
    }
    request_resource(uri, source, context, verb == "post" ? "POST" : "GET",
                     verb == "post" ? std::stoull(bytes) : 0);
}

} // namespace fake_webview2::detail

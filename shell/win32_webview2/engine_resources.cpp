// Resources: the app-local requests, each answered by the host.
#include "shell/win32_webview2/engine_impl.hpp"

namespace wf::shell::webview2 {

using namespace engine_detail;

HRESULT Engine::Impl::add_request_filters() {
    const std::wstring filter = widen(app_local_origin) + L"/*";
    auto w22 = webview.as<ICoreWebView2_22>(IID_ICoreWebView2_22);
    if (!w22)
        return E_NOINTERFACE; // refused in on_controller already
    // Every source kind: documents, cross-origin frames, shared and
    // service workers. The older call covers the main frame and
    // same-origin frames only.
    const HRESULT hr = w22->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    features.request_source_kinds = SUCCEEDED(hr);
    return hr;
}

HRESULT Engine::Impl::subscribe_resources() {
    std::weak_ptr<Impl> weak = weak_from_this();
    EventRegistrationToken token{};
    HRESULT hr = webview->add_WebResourceRequested(
        ResourceRequested::make([weak](ICoreWebView2*,
                                       ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (auto self = weak.lock())
                self->on_resource_requested(args);
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    return S_OK;
}

// Only app-local requests reach this handler (the one filter), and
// none of them may go unanswered: the engine would send it to
// 127.0.0.1:80. Whatever fails here, the page gets an error answer.
void Engine::Impl::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!environment)
        return; // closed: nothing left to answer with
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoString uri;
    std::string address;
    if (SUCCEEDED(args->get_Request(request.put())) && request &&
        SUCCEEDED(request->get_Uri(uri.put())))
        address = narrow(uri.str());
    Response answer{500, "Internal Server Error", {}, {}};
    CoString method;
    const bool reads_only = request && SUCCEEDED(request->get_Method(method.put())) &&
                            (method.str() == L"GET" || method.str() == L"HEAD");
    if (!starts_with_app_origin(address))
        answer = Response{404, "Not Found", {}, {}};
    else if (!reads_only)
        // The app-local pages are compiled in: nothing there takes a
        // body (a form's, a fetch's), so none is read, whoever sent it.
        answer = Response{405, "Method Not Allowed", {{"Allow", "GET, HEAD"}}, {}};
    else if (!closed && callbacks.app_request)
        answer = callbacks.app_request(address);
    if (answer.body.size() > 0xFFFFFFFFu)
        answer = Response{500, "Internal Server Error", {}, {}};
    if (SUCCEEDED(respond(args, answer)))
        return;
    // The answer itself could not be made: an empty one, then.
    (void)respond(args, Response{500, "Internal Server Error", {}, {}});
}

HRESULT Engine::Impl::respond(ICoreWebView2WebResourceRequestedEventArgs* args,
                              const Response& answer) {
    std::wstring headers;
    for (const auto& [name, value] : answer.headers) {
        if (name.empty() || !header_safe(name) || !header_safe(value))
            continue;
        headers += widen(name) + L": " + widen(value) + L"\r\n";
    }
    if (!headers.empty())
        headers.resize(headers.size() - 2);
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(::SHCreateMemStream(
        answer.body.empty() ? nullptr : answer.body.data(), static_cast<UINT>(answer.body.size())));
    if (!stream)
        return E_OUTOFMEMORY;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const std::string reason = header_safe(answer.reason) ? answer.reason : std::string();
    HRESULT hr = environment->CreateWebResourceResponse(
        stream.get(), answer.status, widen(reason).c_str(), headers.c_str(), response.put());
    if (FAILED(hr))
        return hr;
    return args->put_Response(response.get());
}

} // namespace wf::shell::webview2

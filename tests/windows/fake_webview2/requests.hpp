// The fake engine's request filters: which filter covers a request, by its
// address, its resource context (what the page asked for: a document, an
// image, a fetch...) and who made it (the request source kind). Plain data,
// no engine state: included by fake_engine.hpp after WebView2.h.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

namespace fake_webview2 {

// Who makes a request. The old filter call hears the first only;
// AddWebResourceRequestedFilterWithRequestSourceKinds its kinds: DOCUMENT
// the page with all its frames, and each kind of worker apart.
enum class RequestSource { document, cross_origin_frame, shared_worker, service_worker };

struct RequestFilter {
    std::string uri; // a trailing '*' matches any rest
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    bool with_kinds = false; // added with its request source kinds
    UINT32 kinds = 0;
};

inline bool filter_covers(const RequestFilter& f, const std::string& uri,
                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, RequestSource source) {
    if (f.context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL && f.context != context)
        return false;
    if (!f.with_kinds) {
        if (source != RequestSource::document)
            return false;
    } else {
        UINT32 bit = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
        if (source == RequestSource::shared_worker)
            bit = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
        else if (source == RequestSource::service_worker)
            bit = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
        if ((f.kinds & bit) == 0)
            return false;
    }
    return !f.uri.empty() && f.uri.back() == '*'
               ? uri.compare(0, f.uri.size() - 1, f.uri, 0, f.uri.size() - 1) == 0
               : uri == f.uri;
}

// The scenario's names of the resource contexts: the SDK's, lower case,
// '-' for '_'.
inline const std::pair<const char*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>* context_names() {
    static const std::pair<const char*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> names[] = {
        {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
        {"stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
        {"image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
        {"media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
        {"font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
        {"script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {"xml-http-request", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
        {"fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
        {"text-track", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
        {"event-source", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
        {"websocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
        {"manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
        {"signed-exchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
        {"ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
        {"csp-violation-report", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT},
        {"other", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER},
        {nullptr, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL},
    };
    return names;
}

inline std::optional<COREWEBVIEW2_WEB_RESOURCE_CONTEXT> context_named(const std::string& name) {
    for (auto* n = context_names(); n->first != nullptr; ++n)
        if (name == n->first)
            return n->second;
    return std::nullopt;
}

// What a plain "request URI" line stands for when it names no context: what
// a page would load that address as, by its path's extension (a page an
// <iframe> or a link loads, a stylesheet, an <img>, a <script>...), and a
// fetch() for anything else.
inline COREWEBVIEW2_WEB_RESOURCE_CONTEXT default_context(const std::string& uri) {
    std::string path = uri.substr(0, uri.find_first_of("?#"));
    const std::size_t scheme = path.find("://");
    const std::size_t slash = path.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
    const std::size_t last = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const std::string ext =
        dot == std::string::npos || dot < last ? std::string() : path.substr(dot + 1);
    if (path.back() == '/' || ext == "html" || ext == "htm")
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    if (ext == "css")
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
    if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "svg" ||
        ext == "ico" || ext == "webp")
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
    if (ext == "js" || ext == "mjs")
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
    if (ext == "woff" || ext == "woff2" || ext == "ttf" || ext == "otf")
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
    if (ext == "mp3" || ext == "mp4" || ext == "ogg" || ext == "wav" || ext == "webm")
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA;
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
}

} // namespace fake_webview2

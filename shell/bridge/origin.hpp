// The app-local origins: where the window shell serves compiled-in content,
// and how a page address, or a sending frame, is classified as local (served
// by the shell itself) or not. The one rule for both processes of the GTK
// backend: plain C++ with no dependency, so the web-process extension
// compiles this source too and decides exactly as the host does.
//
// The origin depends on the engine, so each backend declares its own
// (Backend::app_origin()) and the core takes it from there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wf::shell {

// For engines that cannot serve the "http" scheme from the application
// (WebKitGTK): compiled-in content lives under a custom scheme of ours.
inline constexpr std::string_view custom_scheme_origin = "wrenfold://localhost";
inline constexpr std::string_view custom_scheme = "wrenfold";

// For engines that answer "http" requests from the application (WebView2):
// a reserved ".localhost" name, which browsers treat as a secure context and
// never resolve through DNS.
inline constexpr std::string_view http_origin = "http://wrenfold.localhost";

// True when the page at `page_url` is served by the shell itself: its origin
// is `app_origin` ("scheme://host", as above). Scheme and host compare
// without regard to letter case; user information, a port or anything
// unparsable make the page not local.
bool is_local_page(std::string_view app_origin, std::string_view page_url);

// Whether a frame counts as local: its own origin and every ancestor's are
// `app_origin` (the backend's), each as is_local_page() reads it. A frame
// that named no origin is not local, nor is one with an opaque origin
// ("null") anywhere up its chain.
bool is_local_sender(std::string_view app_origin, std::string_view origin,
                     const std::vector<std::string>& ancestors);

// The origin of a document at `url`, as "scheme://authority" with the scheme
// and host in lower case, for engines that name the sender by its address.
// An address without an authority (about:, data:, blob: and the like) has
// an opaque origin: "null", which is never local.
std::string origin_of_address(std::string_view url);

} // namespace wf::shell

// The app-local origin: where the window shell serves compiled-in content, and
// how a page address is classified as local (served by the shell itself) or not.
#pragma once

#include <string_view>

namespace wf::shell {

// WebKitGTK cannot serve the "http" scheme from the application, so compiled-in
// content lives under a custom scheme of ours.
inline constexpr std::string_view app_scheme = "wrenfold";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_origin = "wrenfold://localhost";

// True when the page at this address is served by the shell itself: its
// origin is the app-local origin. Anything unparsable is not local.
bool is_local_page(std::string_view page_url);

} // namespace wf::shell

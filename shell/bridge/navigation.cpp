#include "shell/bridge/navigation.hpp"

#include "shell/assets/asset_protocol.hpp"
#include "shell/bridge/origin.hpp"

namespace wf::shell {

bool allow_navigation(std::string_view app_origin, const NavigationRequest& request) {
    if (!request.handed_over || !is_local_page(app_origin, request.target)) {
        return true;
    }
    // Before the first document, and from any local one, the start page is
    // as good a place as any: the launcher's course is still ahead.
    if (request.shown.empty() || is_local_page(app_origin, request.shown)) {
        return true;
    }
    // Out of a page served elsewhere the session history leads to local
    // addresses only through the start page's time.
    if (request.history) {
        return false;
    }
    if (request.by_shell) {
        return true;
    }
    // The same asset as the start page ("/" and "/index.html" are one),
    // whatever its query or fragment.
    return !is_local_page(app_origin, request.start_page) ||
           asset_request_path(request.target, app_origin) !=
               asset_request_path(request.start_page, app_origin);
}

} // namespace wf::shell

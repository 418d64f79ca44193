// Which top-level navigations a window refuses, whatever engine shows it.
//
// The start page is shown once, until the shell hands the window over to a
// page served elsewhere; nothing brings that hand-over back. A way back to
// the start page from such a page (the engine's Back, the page's own
// history.back() or location = the start page's address) would leave the
// writer on it for good, so it is refused. Local pages navigating among
// themselves, and the shell's own navigations, are never refused here.
#pragma once

#include <string_view>

namespace wf::shell {

struct NavigationRequest {
    // The address the navigation goes to.
    std::string_view target;
    // The address of the document the window shows now (committed); empty
    // before the first one.
    std::string_view shown;
    // The address of the window's start page.
    std::string_view start_page;
    // A move through the session history (Back, Forward, history.go()).
    bool history = false;
    // The shell itself asked for this address (not a page, not the engine).
    bool by_shell = false;
    // The shell has sent the window from its start page to a page served
    // elsewhere (the launcher's hand-over). Until then a page's own moves
    // are the page's business: nothing here strands anyone.
    bool handed_over = true;
};

// False when the navigation could only strand the window on the start page
// (see above); `app_origin` as Backend::app_origin() names it.
bool allow_navigation(std::string_view app_origin, const NavigationRequest& request);

} // namespace wf::shell

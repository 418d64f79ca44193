// The page bridge on WebKitGTK. Our web-process extension
// (web_extension/bridge_extension.cpp) evaluates the page script, a function
// of its transport, in a frame on the first read of one of the bridge's
// globals, and calls it with a native function of its own: nothing of it is
// ever put on the window or passes through anything the page can reach or
// replace. For each call the extension reads, natively, who the calling
// document is; the host learns nothing from the page (channel_host.cpp).
// No request ever passes through a URI scheme, so nothing here can reach the
// engine's body reader that crashes on Blob bodies.
//
// There is no second way in: without the extension every request is
// refused with the reason.
#include <string>

#include "page_scripts_embedded.hpp"
#include "shell/bridge/page_scripts.hpp"
#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {

std::string unbridged_page_script(const WindowPlan& plan) {
    return fill_script(generated::page_scripts::unbridged(), {{"BRIDGE", plan.bridge_script}});
}

} // namespace wf::shell::gtk

// The page script and the web-message transport, from their files in
// shell/bridge/scripts/.
#include "page_scripts_embedded.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/page_scripts.hpp"

namespace wf::shell {

std::string bridge_page_script(std::string_view app_origin, bool global_api) {
    // The page side knows nothing of where it runs: the host learns the
    // sending frame's origin and ancestors from the engine, through the
    // backend's own script, never from this one.
    //
    // Event listeners stay in the page; the host knows them by a handler id
    // and hands each event, as data, to the listening document alone: to the
    // function the script returns, or as the event event on the document,
    // which the transport raises when the host's message reaches it. Never
    // as a script, which would run in whatever document the frame holds by
    // then.
    //
    // `transport(key, body, done)`, where the backend gives one, carries a
    // request to the host and calls done(ok, text) once; it is the engine's
    // own function, handed to this script alone. Without one, requests go
    // out as DOM events to a transport script that ran before any of the
    // page's.
    //
    // Strict, so that no function of the page it calls (a replaced built-in)
    // can walk up to its functions through `caller` and read the transport
    // from their `arguments`.
    return fill_script(
        generated::page_scripts::bridge(),
        {{"APP_ORIGIN", std::string(app_origin)},
         {"GLOBAL_API",
          global_api ? std::string(generated::page_scripts::bridge_global_api()) : std::string()}});
}

std::vector<std::string> bridge_page_globals(bool global_api) {
    std::vector<std::string> names{"__wrenfold_bridge__"};
    if (global_api) {
        names.emplace_back("__WRENFOLD__");
    }
    return names;
}

std::string web_message_transport_script() {
    // The channel and the DOM functions are taken now, at document creation,
    // before any script of the page could replace them.
    return fill_script(generated::page_scripts::web_message_transport());
}

} // namespace wf::shell

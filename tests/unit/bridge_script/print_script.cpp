// Prints the scripts a page gets on one engine ("webkitgtk": the page script
// alone, called with the web-process extension's function; "webview2": the
// web-message transport, then the page script), for the script tests to run
// outside a web view.
#include <iostream>
#include <string_view>

#include "shell/bridge/bridge.hpp"
#include "shell/bridge/origin.hpp"

int main(int argc, char** argv) {
    using namespace wf::shell;
    const std::string_view which = argc == 2 ? argv[1] : "";
    if (which == "webkitgtk") {
        // Called with the engine's function, which the test gives the
        // context as `transport`.
        std::cout << bridge_page_script(custom_scheme_origin, true) << "(transport);\n";
    } else if (which == "webview2") {
        std::cout << web_message_transport_script() << bridge_page_script(http_origin, true)
                  << "();\n";
    } else {
        std::cerr << "usage: print_script webkitgtk|webview2\n";
        return 2;
    }
    return 0;
}

// Prints the scripts a page gets on one engine ("webkitgtk": the page script
// alone, called with the web-process extension's function; "webview2": the
// web-message transport, then the page script; "webview2-drops": the drop
// script; "links": the link hand-off script for one rule), for the script
// tests to run outside a web view; or ("delivery EVENT PAYLOAD
// ORIGIN=HANDLER...") the script that hands an event to the listeners, each
// listening in the web view "main" from a page of ORIGIN, in that order (ids
// 1, 2, ...).
#include <iostream>
#include <string_view>

#include "shell/bridge/bridge.hpp"
#include "shell/bridge/drop_messages.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/commands/event_bus.hpp"

namespace {

int print_delivery(int argc, char** argv) {
    using namespace wf::shell::cmd;
    EventBus bus;
    for (int i = 4; i < argc; ++i) {
        const std::string_view listener = argv[i];
        const auto eq = listener.rfind('=');
        if (eq == std::string_view::npos ||
            !bus.listen(argv[2], "main", "main", std::string(listener.substr(0, eq)),
                        std::string(listener.substr(eq + 1)))) {
            std::cerr << "bad listener: " << listener << "\n";
            return 2;
        }
    }
    auto payload = nlohmann::json::parse(argv[3], nullptr, false);
    auto plan = bus.plan(argv[2], EventTarget{});
    if (payload.is_discarded() || !plan.carry(payload)) {
        std::cerr << "no delivery\n";
        return 2;
    }
    for (const auto& page : plan.pages()) {
        std::cout << plan.script(page);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace wf::shell;
    const std::string_view which = argc >= 2 ? argv[1] : "";
    if (which == "webkitgtk" && argc == 2) {
        // Called with the engine's function, which the test gives the
        // context as `transport`.
        std::cout << bridge_page_script(custom_scheme_origin, true) << "(transport);\n";
    } else if (which == "webview2" && argc == 2) {
        std::cout << web_message_transport_script() << bridge_page_script(http_origin, true)
                  << "();\n";
    } else if (which == "webview2-drops" && argc == 2) {
        std::cout << web_message_drop_script();
    } else if (which == "links" && argc == 2) {
        std::cout << link_handoff_script(
            {{"_blank", {"https://", "mailto:"}, "shell:open", "path"}});
    } else if (which == "delivery" && argc >= 4) {
        return print_delivery(argc, argv);
    } else {
        std::cerr << "usage: print_script webkitgtk|webview2|webview2-drops|links\n"
                     "       print_script delivery EVENT PAYLOAD ORIGIN=HANDLER...\n";
        return 2;
    }
    return 0;
}

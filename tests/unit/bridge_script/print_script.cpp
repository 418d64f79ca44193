// Prints the scripts a page gets on one engine ("webkitgtk": the page script
// alone, called with the web-process extension's function; "webview2": the
// web-message transport, then the page script; "webview2-drops": the drop
// script; "links": the link hand-off script for one rule), for the script
// tests to run outside a web view; or ("delivery EVENT PAYLOAD
// DOCUMENT=HANDLER...") what the host hands each listening document for an
// event, one line "DOCUMENT DELIVERY" a document, the listeners each in the
// web view "main" in the document named DOCUMENT, in that order (ids 1, 2,
// ...).
#include <iostream>
#include <map>
#include <memory>
#include <string_view>

#include "shell/bridge/bridge.hpp"
#include "shell/bridge/drop_messages.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/commands/event_bus.hpp"

namespace {

// A document's route: prints what reaches it.
class PrintedRoute final : public wf::shell::EventRoute {
  public:
    PrintedRoute(std::uint64_t document, std::string name)
        : EventRoute(document), name_(std::move(name)) {}
    bool deliver(const std::string& delivery) override {
        std::cout << name_ << " " << delivery << "\n";
        return true;
    }

  private:
    std::string name_;
};

int print_delivery(int argc, char** argv) {
    using namespace wf::shell::cmd;
    EventBus bus;
    std::map<std::string, std::shared_ptr<wf::shell::EventRoute>, std::less<>> documents;
    for (int i = 4; i < argc; ++i) {
        const std::string_view listener = argv[i];
        const auto eq = listener.rfind('=');
        if (eq == std::string_view::npos) {
            std::cerr << "bad listener: " << listener << "\n";
            return 2;
        }
        const std::string name(listener.substr(0, eq));
        auto& route = documents[name];
        if (!route) {
            route = std::make_shared<PrintedRoute>(documents.size(), name);
        }
        if (!bus.listen(argv[2], "main", "main", route, std::string(listener.substr(eq + 1)))) {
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
        (void)page.route->deliver(plan.delivery(page));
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
                     "       print_script delivery EVENT PAYLOAD DOCUMENT=HANDLER...\n";
        return 2;
    }
    return 0;
}

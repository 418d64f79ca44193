// wrenfold-inspect check: asks the launcher's compiled-in permissions whether a
// page request would run, exactly as the window shell would decide it.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/acl/acl.hpp"
#include "shell/bridge/origin.hpp"
#include "src/definition/permissions.hpp"
#include "tools/inspect/engine.hpp"

namespace {

namespace acl = wf::shell::acl;

// Printed to standard output by --help and to standard error by usage_error, so the statuses
// listed here must keep matching the returns of wf_inspect_check.
constexpr std::string_view usage =
    "usage: wrenfold-inspect check KEY --window LABEL [--webview LABEL] --url PAGE-URL\n"
    "                               [--engine ENGINE]\n"
    "  KEY      command key, e.g. window:title\n"
    "  --webview defaults to the window's label (one web view per window)\n"
    "  --engine  whose app-local origin counts as local: webkitgtk (default) or webview2\n"
    "exit status: 0 allowed (grants printed as JSON), 1 refused (refusal printed), 2 usage,\n"
    "             3 the compiled-in tables do not resolve\n";

// Hands back status 2, so a caller can print the reason and leave with a single return statement.
int usage_error(std::string_view message) {
    std::cerr << "wrenfold-inspect check: " << message << "\n" << usage;
    return 2;
}

// A local context becomes the plain string "local", a remote one an object such as {"remote":
// PATTERN}; readers of the output must test the type first. A grant without a scope still gets its
// key, with null.
nlohmann::ordered_json grant_json(const acl::Grant& grant) {
    nlohmann::ordered_json context =
        grant.context.kind == acl::Context::Kind::local
            ? nlohmann::ordered_json("local")
            : nlohmann::ordered_json{{"remote", grant.context.url_pattern}};
    return {
        {"context", std::move(context)},
        {"windows", grant.windows},
        {"webviews", grant.webviews},
        {"scope",
         grant.scope ? nlohmann::ordered_json(*grant.scope) : nlohmann::ordered_json(nullptr)},
    };
}

} // namespace

// argv[0] is the subcommand's own name, as for main(); options follow.
int wf_inspect_check(int argc, char** argv) {
    // Optionals keep "not given" apart from "given as an empty string", which the duplicate and
    // required checks below rely on.
    std::optional<std::string> key, window, webview, url, engine;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Each option only selects where its value goes; the checks after the chain then serve all
        // four. The key takes no following value, so its branch skips them with continue.
        std::optional<std::string>* target = nullptr;
        if (arg == "--window") {
            target = &window;
        } else if (arg == "--webview") {
            target = &webview;
        } else if (arg == "--url") {
            target = &url;
        } else if (arg == "--engine") {
            target = &engine;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << usage;
            return 0;
        } else if (arg.starts_with("--")) {
            return usage_error("unknown option " + std::string(arg));
        } else if (!key) {
            key = std::string(arg);
            continue;
        } else {
            return usage_error("more than one command key");
        }
        if (i + 1 >= argc) {
            return usage_error(std::string(arg) + " needs a value");
        }
        // Tests presence, not content: a second --window is refused even if the first value was
        // empty.
        if (target->has_value()) {
            return usage_error(std::string(arg) + " given twice");
        }
        *target = std::string(argv[++i]);
    }
    if (!key || !window || !url) {
        return usage_error("KEY, --window and --url are required");
    }
    // Runs after the required check, so window is known to hold a value to copy.
    if (!webview) {
        webview = window;
    }
    const auto app_origin = wf::inspect::app_origin_of(engine.value_or("webkitgtk"));
    if (!app_origin) {
        return usage_error("--engine must be " + std::string(wf::inspect::engine_names));
    }

    // The engine name is settled before this, so a mistyped engine ends in 2 even if the tables
    // would fail with 3.
    auto resolved = wf::launcher::build_permissions();
    if (!resolved) {
        std::cerr << "wrenfold-inspect check: permission tables do not resolve: "
                  << resolved.error().message << "\n";
        return 3;
    }
    const acl::Resolved& tables = *resolved;
    // Locality is worked out here from the chosen engine's origin, so the same page URL can be
    // local under one --engine and remote under the other.
    const acl::Request request{*key, *window, *webview, *url,
                               wf::shell::is_local_page(*app_origin, *url)};
    const acl::Decision decision = acl::decide(tables, request);
    // The refusal is read only on this branch. It goes to standard output because it is the answer
    // asked for, while status 1 tells scripts the outcome.
    if (!decision.allowed()) {
        std::cout << decision.refusal->text << "\n";
        return 1;
    }
    // Starting from an explicit array makes an empty list print as [] instead of null.
    nlohmann::ordered_json grants = nlohmann::ordered_json::array();
    for (const acl::Grant* grant : decision.grants) {
        grants.push_back(grant_json(*grant));
    }
    std::cout << grants.dump(2) << "\n";
    return 0;
}

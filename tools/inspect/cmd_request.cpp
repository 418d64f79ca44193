// wrenfold-inspect request [--engine ENGINE] PATH: exactly what the window
// shell answers for a request to the app-local origin with that path.
#include <iostream>
#include <string>
#include <string_view>

#include "shell/assets/asset_protocol.hpp"
#include "shell/bridge/origin.hpp"
#include "src/definition/assets.hpp"
#include "tools/inspect/engine.hpp"

// Accepts two shapes, counting the subcommand's name: 2 arguments for a bare PATH, or 4 with
// --engine first. The option cannot follow the path.
int wf_inspect_request(int argc, char** argv) {
    std::string_view engine = "webkitgtk";
    if (argc == 4 && std::string_view(argv[1]) == "--engine") {
        engine = argv[2];
    } else if (argc != 2) {
        std::cerr << "usage: wrenfold-inspect request [--engine ENGINE] PATH\n"
                  << "  ENGINE: " << wf::inspect::engine_names << "\n";
        return 2;
    }
    const auto origin = wf::inspect::app_origin_of(engine);
    if (!origin) {
        std::cerr << "wrenfold-inspect request: --engine must be " << wf::inspect::engine_names
                  << "\n";
        return 2;
    }
    // PATH is last in both shapes, at argv[1] or argv[3].
    std::string path = argv[argc - 1];
    // Adds the slash only if absent, so "index.html" and "/index.html" ask for the same URL.
    std::string url = std::string(*origin) + (path.starts_with('/') ? "" : "/") + path;
    auto response =
        wf::shell::answer_asset_request(wf::generated::assets(), url, {*origin, nullptr});
    std::cout << "HTTP/1.1 " << response.status
              << (response.status == 200 ? " OK" : " Internal Server Error") << "\r\n";
    for (const auto& [name, value] : response.headers) {
        std::cout << name << ": " << value << "\r\n";
    }
    std::cout << "\r\n";
    // Written by length because a body may contain zero bytes.
    std::cout.write(reinterpret_cast<const char*>(response.body.data()),
                    static_cast<std::streamsize>(response.body.size()));
    // Zero means an answer was printed, even when that answer carries an error status.
    return 0;
}

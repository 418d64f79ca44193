// wrenfold-inspect request PATH: exactly what the window shell answers for a
// request to the app-local origin with that path.
#include <iostream>
#include <string>

#include "shell/assets/asset_protocol.hpp"
#include "shell/bridge/origin.hpp"
#include "src/definition/assets.hpp"

int wf_inspect_request(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: wrenfold-inspect request PATH\n";
        return 2;
    }
    std::string path = argv[1];
    std::string url =
        std::string(wf::shell::app_origin) + (path.starts_with('/') ? "" : "/") + path;
    auto response = wf::shell::answer_asset_request(wf::generated::assets(), url,
                                                    {wf::shell::app_origin, nullptr});
    std::cout << "HTTP/1.1 " << response.status
              << (response.status == 200 ? " OK" : " Internal Server Error") << "\r\n";
    for (const auto& [name, value] : response.headers) {
        std::cout << name << ": " << value << "\r\n";
    }
    std::cout << "\r\n";
    std::cout.write(reinterpret_cast<const char*>(response.body.data()),
                    static_cast<std::streamsize>(response.body.size()));
    return 0;
}

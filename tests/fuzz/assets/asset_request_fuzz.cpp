// Request path handling: any request address gets an answer built from the
// table, never a crash, and the answer keeps its invariants.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/assets/asset_protocol.hpp"
#include "shell/bridge/origin.hpp"
#include "src/definition/assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto& table = wf::generated::assets();
    for (const std::string& url :
         {std::string(input),
          std::string(wf::shell::custom_scheme_origin) + "/" + std::string(input)}) {
        auto response =
            wf::shell::answer_asset_request(table, url, {wf::shell::custom_scheme_origin, nullptr});
        // The start page stands in for anything missing, so every request is
        // answered with an asset.
        if (response.status != 200 || response.body.empty() ||
            response.header("Content-Type").empty() ||
            response.header("Access-Control-Allow-Origin") != wf::shell::custom_scheme_origin) {
            std::abort();
        }
        // The key never escapes its leading "/" form.
        std::string key = wf::shell::asset_key(
            wf::shell::asset_request_path(url, wf::shell::custom_scheme_origin));
        if (key.empty() || key.front() != '/' || key.find("//") != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}

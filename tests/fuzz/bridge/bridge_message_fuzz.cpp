// Decoding a page's arguments: whatever a page sends is either an object or
// a clear rejection; never a crash, a hang or a stack overflow on nesting.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/bridge/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto args = wf::shell::decode_bridge_args(text);
    if (args) {
        if (!args->is_object() || !wf::shell::json_depth_within(*args, wf::shell::max_json_depth)) {
            std::abort();
        }
        (void)args->dump();
    } else if (args.error().message.empty()) {
        std::abort();
    }
    return 0;
}

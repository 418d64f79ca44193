// Bridge message decoding: whatever a page sends is either a well-formed
// request or a clear rejection; never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "shell/bridge/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = wf::shell::decode_bridge_message(std::span<const std::uint8_t>(data, size));
    if (message) {
        if (message->key.empty() || message->key.size() > 256 || !message->args.is_object()) {
            std::abort();
        }
        (void)message->args.dump();
    } else if (message.error().message.empty()) {
        std::abort();
    }
    return 0;
}

// brotli_decode() on our own decoder (brotli/), for systems without a
// libbrotli to link: the MinGW build.
#include "shell/assets/assets.hpp"
#include "shell/assets/brotli/decoder.hpp"

namespace wf::shell {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
    return brotli::decode(stored);
}

} // namespace wf::shell

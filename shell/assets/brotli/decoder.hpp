// Our own Brotli (RFC 7932) decoder, for builds that have no libbrotli to
// link (the MinGW build): the assets are stored as Brotli streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace wf::shell::brotli {

// The most output decode() produces unless told otherwise: far above any
// asset, low enough that a hostile stream cannot exhaust memory.
inline constexpr std::size_t default_output_limit = std::size_t{256} << 20;

// Decodes one complete Brotli stream. Gives nothing for a corrupt or
// truncated stream, for any byte after the stream's end, and for a stream
// whose output would exceed max_output bytes.
std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stream,
                                                std::size_t max_output = default_output_limit);

} // namespace wf::shell::brotli

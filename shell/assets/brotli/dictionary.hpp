// The static dictionary that dictionary references index. Its definition is
// generated at build time from the system's libbrotli (tools/brotli-dict).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wf::shell::brotli::dictionary {

inline constexpr std::size_t size = 122784;

// Words of each length 4..24 lie back to back from offsets_by_length[length];
// there are 1 << size_bits_by_length[length] of them. Other lengths hold none.
extern const std::uint8_t data[size];
extern const std::uint8_t size_bits_by_length[32];
extern const std::uint32_t offsets_by_length[32];

} // namespace wf::shell::brotli::dictionary

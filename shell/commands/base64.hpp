// Bytes as base64 text (RFC 4648, standard alphabet, padded): how pages and
// the host pass pixels and file bytes. As JSON numbers a byte costs the host
// up to 4 bytes of text and 16 of parsed value; as base64, 4/3 of a byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wf::shell::cmd {

std::string encode_base64(std::span<const std::uint8_t> bytes);

// Nothing when the text is not padded base64 of the standard alphabet (no
// blanks, no line breaks), or would decode to more than `max_bytes`.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text,
                                                       std::size_t max_bytes);

} // namespace wf::shell::cmd

// libbrotli as the reference decoder, with the verdict our decoder gives:
// nothing unless the input is exactly one complete stream. (Its one-shot
// BrotliDecoderDecompress() accepts bytes after the end, so the streaming
// interface is used to see the unused input.)
#pragma once

#include <brotli/decode.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace wf::test::brotli {

inline std::optional<std::vector<std::uint8_t>> reference_decode(std::span<const std::uint8_t> in,
                                                                 std::size_t max_output) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    static const std::uint8_t none = 0;
    std::size_t avail_in = in.size();
    const std::uint8_t* next_in = in.empty() ? &none : in.data();
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 1 << 16> chunk{};
    BrotliDecoderResult result;
    bool too_big = false;
    do {
        std::size_t avail_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        const auto produced = static_cast<std::size_t>(next_out - chunk.data());
        if (produced > max_output - out.size()) {
            too_big = true;
            break;
        }
        out.insert(out.end(), chunk.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    if (too_big || result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) {
        return std::nullopt;
    }
    return out;
}

} // namespace wf::test::brotli

// brotli_decode() on top of the system's libbrotli, where the system has it
// (Linux). Builds without it use brotli_builtin.cpp instead.
#include <algorithm>

#include <brotli/decode.h>

#include "shell/assets/assets.hpp"
#include "shell/assets/brotli/decoder.hpp"

namespace wf::shell {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    // Sized up front to the stored length: an incompressible asset (the PNG)
    // then decodes with a single allocation and one copy through the decoder.
    std::vector<std::uint8_t> out(std::max<std::size_t>(stored.size(), 64));
    std::size_t avail_in = stored.size();
    const std::uint8_t* next_in = stored.data();
    std::size_t written = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        if (written == out.size()) {
            // The same ceiling as our own decoder: a small stream that claims
            // gigabytes is refused instead of exhausting memory.
            if (out.size() >= brotli::default_output_limit) {
                BrotliDecoderDestroyInstance(state);
                return std::nullopt;
            }
            out.resize(std::min(out.size() * 2, brotli::default_output_limit));
        }
        std::size_t avail_out = out.size() - written;
        std::uint8_t* next_out = out.data() + written;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        written = static_cast<std::size_t>(next_out - out.data());
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

} // namespace wf::shell

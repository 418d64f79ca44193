#include "shell/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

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
            out.resize(out.size() * 2);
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

const AssetEntry* AssetTable::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == entries_.end() || it->key != key) {
        return nullptr;
    }
    return &*it;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return brotli_decode(entry->stored);
}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view /*html_key*/) const {
    // Per-page hashes are not carried: every page gets the global list only.
    return {global_hashes_.begin(), global_hashes_.end()};
}

} // namespace wf::shell

#include "shell/assets/assets.hpp"

#include <algorithm>

namespace wf::shell {

namespace {

// Reads a Brotli stream's bits, least significant first.
class Bits {
  public:
    explicit Bits(std::span<const std::uint8_t> data) : data_(data) {}

    std::optional<std::uint32_t> read(int n) {
        std::uint32_t value = 0;
        for (int i = 0; i < n; ++i, ++pos_) {
            if (pos_ / 8 >= data_.size()) {
                return std::nullopt;
            }
            value |= static_cast<std::uint32_t>((data_[pos_ / 8] >> (pos_ % 8)) & 1u) << i;
        }
        return value;
    }
    // Skips to the next byte; the skipped bits must be zero.
    bool align() {
        while (pos_ % 8 != 0) {
            auto bit = read(1);
            if (!bit || *bit != 0) {
                return false;
            }
        }
        return true;
    }
    std::size_t byte() const { return pos_ / 8; }
    void skip_bytes(std::size_t n) { pos_ += n * 8; }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// A stream made only of uncompressed meta-blocks and an empty last one (the
// form the asset packer stores incompressible files in) is decoded by reading
// its headers and copying: a general decoder would copy every byte twice
// through its window. Anything else, including any deviation from that form,
// is left to the general decoder, which also gives the verdict on bad input.
std::optional<std::vector<std::uint8_t>> decode_stored(std::span<const std::uint8_t> in) {
    Bits bits(in);
    auto wbits = bits.read(1);
    if (!wbits) {
        return std::nullopt;
    }
    if (*wbits == 1) {
        auto n = bits.read(3);
        if (!n) {
            return std::nullopt;
        }
        if (*n == 0) {
            auto m = bits.read(3);
            if (!m || *m == 1) { // 1 is the large-window escape: not ours
                return std::nullopt;
            }
        }
    }
    std::vector<std::uint8_t> out;
    while (true) {
        auto is_last = bits.read(1);
        if (!is_last) {
            return std::nullopt;
        }
        if (*is_last == 1) {
            auto is_last_empty = bits.read(1);
            if (!is_last_empty || *is_last_empty != 1 || !bits.align() ||
                bits.byte() != in.size()) {
                return std::nullopt;
            }
            return out;
        }
        auto nibbles_code = bits.read(2);
        if (!nibbles_code || *nibbles_code == 3) { // metadata block
            return std::nullopt;
        }
        const int nibbles = 4 + static_cast<int>(*nibbles_code);
        auto mlen_minus_1 = bits.read(nibbles * 4);
        if (!mlen_minus_1 || (nibbles > 4 && (*mlen_minus_1 >> ((nibbles - 1) * 4)) == 0)) {
            return std::nullopt;
        }
        auto uncompressed = bits.read(1);
        if (!uncompressed || *uncompressed != 1 || !bits.align()) {
            return std::nullopt;
        }
        const std::size_t length = std::size_t{*mlen_minus_1} + 1;
        if (in.size() - bits.byte() < length) {
            return std::nullopt;
        }
        const auto* begin = in.data() + bits.byte();
        // Filled from the range: no zero fill before the copy.
        out.insert(out.end(), begin, begin + length);
        bits.skip_bytes(length);
    }
}

} // namespace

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
    if (auto copied = decode_stored(entry->stored)) {
        return copied;
    }
    return brotli_decode(entry->stored);
}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view /*html_key*/) const {
    // Per-page hashes are not carried: every page gets the global list only.
    return {global_hashes_.begin(), global_hashes_.end()};
}

} // namespace wf::shell

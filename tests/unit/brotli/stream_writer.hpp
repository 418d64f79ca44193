// Writes Brotli streams bit by bit, for streams that an encoder would not
// produce: particular prefix codes, context modes, dictionary references.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wf::test::brotli {

class StreamWriter {
  public:
    // `bits` bits of value, least significant first.
    StreamWriter& put(std::uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            if (used_ == 0) {
                out_.push_back(0);
            }
            out_.back() = static_cast<std::uint8_t>(out_.back() | (((value >> i) & 1u) << used_));
            used_ = (used_ + 1) % 8;
        }
        return *this;
    }

    // A prefix code word: most significant bit first.
    StreamWriter& code(std::uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) {
            put((code >> i) & 1u, 1);
        }
        return *this;
    }

    StreamWriter& align() {
        used_ = 0;
        return *this;
    }

    StreamWriter& bytes(std::span<const std::uint8_t> data) {
        align();
        out_.insert(out_.end(), data.begin(), data.end());
        return *this;
    }

    // Header of a meta-block holding data (not metadata), MLEN = len.
    StreamWriter& meta_block(std::size_t len, bool last, bool uncompressed = false) {
        put(last ? 1 : 0, 1);
        if (last) {
            put(0, 1); // ISLASTEMPTY
        }
        const auto mlen1 = static_cast<std::uint32_t>(len - 1);
        unsigned nibbles = 4;
        while (nibbles < 6 && (mlen1 >> (nibbles * 4)) != 0) {
            ++nibbles;
        }
        put(nibbles - 4, 2);
        put(mlen1, nibbles * 4);
        if (!last) {
            put(uncompressed ? 1 : 0, 1);
        }
        return *this;
    }

    // A simple prefix code over `alphabet` symbols (one to four symbols; with
    // four, `tree_select` picks lengths 1,2,3,3 instead of 2,2,2,2).
    StreamWriter& simple_code(unsigned alphabet, std::span<const unsigned> symbols,
                              bool tree_select = false) {
        assert(!symbols.empty() && symbols.size() <= 4);
        put(1, 2);
        put(static_cast<std::uint32_t>(symbols.size() - 1), 2);
        const auto bits = static_cast<unsigned>(std::bit_width(alphabet - 1));
        for (unsigned s : symbols) {
            put(s, bits);
        }
        if (symbols.size() == 4) {
            put(tree_select ? 1 : 0, 1);
        }
        return *this;
    }
    StreamWriter& simple_code(unsigned alphabet, std::initializer_list<unsigned> symbols) {
        return simple_code(alphabet, std::span<const unsigned>(symbols.begin(), symbols.size()));
    }

    // A complex prefix code in which every used symbol has the same length k:
    // `used` lists them in increasing order and must number exactly 2^k.
    // Symbol used[i] then has the code i, k bits long.
    StreamWriter& flat_code(std::span<const unsigned> used) {
        const auto k = static_cast<unsigned>(std::countr_zero(used.size()));
        assert(used.size() == (std::size_t{1} << k) && k >= 1 && k <= 15);
        const bool gaps = used.back() + 1 != used.size();
        put(0, 2); // HSKIP 0
        // Code length code lengths in their order: just k (which is then
        // coded with no bits), or 0 and k with one bit each.
        static constexpr unsigned order[18] = {1, 2, 3, 4,  0,  5,  17, 6,  16,
                                               7, 8, 9, 10, 11, 12, 13, 14, 15};
        unsigned seen = 0;
        for (unsigned i = 0; i < 18; ++i) {
            const bool nonzero = order[i] == k || (gaps && order[i] == 0);
            // The fixed code: 00 for length 0, 0111 (read 1,1,1,0) for length 1.
            put(nonzero ? 0x7 : 0x0, nonzero ? 4 : 2);
            seen += nonzero ? 1 : 0;
            if (gaps && seen == 2) {
                break; // the code-length code is complete
            }
        }
        if (gaps) {
            // Length 0 has code 0 and length k code 1; reading ends with the last used symbol.
            std::size_t next = 0;
            for (unsigned s = 0; s <= used.back(); ++s) {
                const bool is_used = next < used.size() && used[next] == s;
                put(is_used ? 1 : 0, 1);
                next += is_used ? 1 : 0;
            }
        }
        return *this;
    }

    std::vector<std::uint8_t> take() {
        align();
        return std::move(out_);
    }

    std::size_t size() const { return out_.size(); }

  private:
    std::vector<std::uint8_t> out_;
    unsigned used_ = 0;
};

// (code, extra bits, extra value) of a length in one of the format's length tables.
struct LengthSymbol {
    unsigned code;
    unsigned bits;
    std::uint32_t extra;
};

inline LengthSymbol insert_symbol(std::uint32_t len) {
    static constexpr std::uint32_t base[24] = {0,   1,   2,   3,   4,    5,    6,    8,
                                               10,  14,  18,  26,  34,   50,   66,   98,
                                               130, 194, 322, 578, 1090, 2114, 6210, 22594};
    static constexpr unsigned bits[24] = {0, 0, 0, 0, 0, 0, 1, 1, 2,  2,  3,  3,
                                          4, 4, 5, 5, 6, 7, 8, 9, 10, 12, 14, 24};
    unsigned c = 23;
    while (base[c] > len) {
        --c;
    }
    return {c, bits[c], len - base[c]};
}

inline LengthSymbol copy_symbol(std::uint32_t len) {
    static constexpr std::uint32_t base[24] = {2,  3,   4,   5,   6,   7,   8,    9,
                                               10, 12,  14,  18,  22,  30,  38,   54,
                                               70, 102, 134, 198, 326, 582, 1094, 2118};
    static constexpr unsigned bits[24] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2,  2,
                                          3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 24};
    unsigned c = 23;
    while (base[c] > len) {
        --c;
    }
    return {c, bits[c], len - base[c]};
}

// The insert-and-copy symbol for these two codes with an explicit distance.
inline unsigned command_symbol(unsigned insert_code, unsigned copy_code) {
    // Cells with explicit distances, by (insert range, copy range).
    static constexpr unsigned cell[3][3] = {{2, 3, 6}, {4, 5, 8}, {7, 9, 10}};
    return 64 * cell[insert_code / 8][copy_code / 8] + 8 * (insert_code % 8) + copy_code % 8;
}

// Distance code and extra bits for a distance with NPOSTFIX = NDIRECT = 0.
inline LengthSymbol distance_symbol(std::uint32_t distance) {
    const std::uint32_t v = distance + 3;
    const auto nbits = static_cast<unsigned>(std::bit_width(v)) - 2;
    const unsigned high = (v >> nbits) & 1u;
    const unsigned h = 2 * (nbits - 1) + high;
    return {16 + h, nbits, v - ((2u + high) << nbits)};
}

} // namespace wf::test::brotli

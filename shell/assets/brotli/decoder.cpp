// Brotli (RFC 7932) decoder for whole streams held in memory.
//
// The whole output is kept, so there is no ring buffer: back-references read
// the output vector itself, and the window only decides where a distance
// stops being a back-reference and starts naming a dictionary word. Each
// meta-block announces its exact length, so the vector is grown once per
// meta-block and every write inside it is checked against that end.
//
// Malformed input of any kind throws Invalid inside the decoder; decode()
// turns that into nullopt. Verdicts follow libbrotli's where the format leaves
// room (non-zero padding bits, over-long length fields, incomplete prefix
// codes are all refused), which the differential tests and fuzzer check.
#include "shell/assets/brotli/decoder.hpp"

#include "shell/assets/brotli/dictionary.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

namespace wf::shell::brotli {
namespace {

struct Invalid {};

[[noreturn]] void invalid() {
    throw Invalid{};
}

// ---------------------------------------------------------------------------
// Bits, least significant first.

class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> in) : data_(in.data()), size_(in.size()) {}

    // Tops the buffer up to at least 56 bits, or to all that is left. Bits
    // above count_ are either zero or the very input bits that later refills
    // put there again, so OR-ing whole words in is safe.
    void refill() {
        if (size_ - pos_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, data_ + pos_, 8);
            if constexpr (std::endian::native == std::endian::big) {
                word = byteswap(word);
            }
            bits_ |= word << count_;
            pos_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            while (count_ < 56 && pos_ < size_) {
                bits_ |= std::uint64_t{data_[pos_++]} << count_;
                count_ += 8;
            }
        }
    }

    void ensure(unsigned n) {
        if (count_ < n) {
            refill();
        }
    }

    // Past the end of the input the buffer reads as zeros; drop() is where
    // running out is noticed, so a code that ends exactly at the last bit
    // still decodes.
    std::uint32_t peek(unsigned n) const {
        return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    }
    void drop(unsigned n) {
        if (n > count_) {
            invalid();
        }
        bits_ >>= n;
        count_ -= n;
    }

    std::uint32_t read(unsigned n) {
        ensure(n);
        const std::uint32_t v = peek(n);
        drop(n);
        return v;
    }

    // Moves to the next byte boundary; the skipped bits must be zero.
    void align() {
        if (read(count_ & 7) != 0) {
            invalid();
        }
    }

    std::size_t bytes_left() const { return count_ / 8 + (size_ - pos_); }

    // Copies n whole bytes (after align()) to dst, or skips them when dst is null.
    void take_bytes(std::uint8_t* dst, std::size_t n) {
        if (n > bytes_left()) {
            invalid();
        }
        while (n > 0 && count_ >= 8) {
            if (dst != nullptr) {
                *dst++ = static_cast<std::uint8_t>(bits_);
            }
            bits_ >>= 8;
            count_ -= 8;
            --n;
        }
        if (n == 0) {
            return;
        }
        // The buffer is empty; whatever it still holds above count_ are
        // bytes about to be taken straight from the input.
        bits_ = 0;
        if (dst != nullptr) {
            std::memcpy(dst, data_ + pos_, n);
        }
        pos_ += n;
    }

  private:
    static std::uint64_t byteswap(std::uint64_t v) {
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i) {
            r = (r << 8) | ((v >> (8 * i)) & 0xff);
        }
        return r;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
};

// ---------------------------------------------------------------------------
// Prefix codes as lookup tables: an 8-bit root table, and for codes longer
// than 8 bits a second-level table per root slot.

constexpr unsigned root_bits = 8;
constexpr unsigned max_code_length = 15;
constexpr unsigned max_alphabet = 704; // the insert-and-copy alphabet

struct Entry {
    std::uint16_t value; // the symbol, or for a link the second-level table's offset
    std::uint8_t bits;   // bits the symbol takes; above root_bits: a link of bits - root_bits
};

// The tables of a meta-block's codes, back to back. Space is handed out
// uninitialised: the builder writes every entry of a complete code.
class TableStore {
  public:
    std::uint32_t add(std::uint32_t n) {
        if (n > capacity_ - size_) {
            const std::uint32_t capacity = std::max({size_ + n, 2 * capacity_, 4096u});
            auto bigger = std::make_unique_for_overwrite<Entry[]>(capacity);
            if (size_ != 0) {
                std::memcpy(bigger.get(), data_.get(), size_ * sizeof(Entry));
            }
            data_ = std::move(bigger);
            capacity_ = capacity;
        }
        const std::uint32_t at = size_;
        size_ += n;
        return at;
    }
    Entry* at(std::uint32_t offset) { return data_.get() + offset; }
    const Entry* at(std::uint32_t offset) const { return data_.get() + offset; }
    std::uint32_t size() const { return size_; }
    void truncate(std::uint32_t size) { size_ = size; }

  private:
    std::unique_ptr<Entry[]> data_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

constexpr std::array<std::uint8_t, 256> make_reversed_bytes() {
    std::array<std::uint8_t, 256> r{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned i = 0; i < 8; ++i) {
            r[b] = static_cast<std::uint8_t>(r[b] | (((b >> i) & 1u) << (7 - i)));
        }
    }
    return r;
}
constexpr std::array<std::uint8_t, 256> reversed_bytes = make_reversed_bytes();

// The `length` low bits of code in reverse order (length 1..15).
std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
    const std::uint32_t r16 =
        (std::uint32_t{reversed_bytes[code & 0xff]} << 8) | reversed_bytes[(code >> 8) & 0xff];
    return r16 >> (16 - length);
}

// A code given as its symbols in canonical order (by length, then symbol),
// with the number of symbols of each length.
struct SortedCode {
    std::array<std::uint16_t, max_alphabet> symbols;
    std::array<unsigned, max_code_length + 1> count;
    unsigned used;
    unsigned max_length;
};

// Appends the lookup table for a code and returns its offset. The code must
// be complete, or consist of one symbol alone, which then takes no bits.
std::uint32_t build_table(TableStore& tables, const SortedCode& c) {
    constexpr std::uint32_t root_size = 1u << root_bits;

    // Codes are handed out in canonical order, so each one is the last plus
    // one, shifted left whenever the length grows; they are sent most
    // significant bit first, hence the reversal for the table index.
    if (c.max_length <= root_bits) {
        // Fill the first 2^max_length slots, then repeat them.
        const std::uint32_t base = tables.add(root_size);
        Entry* table = tables.at(base);
        const std::uint32_t filled = 1u << c.max_length;
        if (c.used <= 1) {
            table[0] = Entry{c.symbols[0], 0};
        }
        std::uint32_t code = 0;
        unsigned k = 0;
        for (unsigned len = 1; len <= c.max_length; ++len, code <<= 1) {
            for (unsigned n = 0; n < c.count[len]; ++n, ++code) {
                const Entry e{c.symbols[k++], static_cast<std::uint8_t>(len)};
                for (std::uint32_t i = reverse_bits(code, len); i < filled; i += 1u << len) {
                    table[i] = e;
                }
            }
        }
        for (std::uint32_t size = filled; size < root_size; size *= 2) {
            std::memcpy(table + size, table, size * sizeof(Entry));
        }
        return base;
    }

    // Longer codes: each root slot whose prefix they share links to a
    // second-level table as deep as the longest of them.
    std::array<std::uint8_t, root_size> sub_bits{};
    {
        std::uint32_t code = 0;
        for (unsigned len = 1; len <= c.max_length; ++len, code <<= 1) {
            if (len <= root_bits) {
                code += c.count[len];
                continue;
            }
            for (unsigned n = 0; n < c.count[len]; ++n, ++code) {
                const std::uint32_t slot = reverse_bits(code >> (len - root_bits), root_bits);
                sub_bits[slot] = static_cast<std::uint8_t>(len - root_bits);
            }
        }
    }
    std::array<std::uint32_t, root_size> sub_offset{};
    std::uint32_t size = root_size;
    for (std::uint32_t slot = 0; slot < root_size; ++slot) {
        if (sub_bits[slot] != 0) {
            sub_offset[slot] = size;
            size += 1u << sub_bits[slot];
        }
    }
    const std::uint32_t base = tables.add(size);
    Entry* table = tables.at(base);
    for (std::uint32_t slot = 0; slot < root_size; ++slot) {
        if (sub_bits[slot] != 0) {
            table[slot] = Entry{static_cast<std::uint16_t>(sub_offset[slot]),
                                static_cast<std::uint8_t>(root_bits + sub_bits[slot])};
        }
    }
    std::uint32_t code = 0;
    unsigned k = 0;
    for (unsigned len = 1; len <= c.max_length; ++len, code <<= 1) {
        for (unsigned n = 0; n < c.count[len]; ++n, ++code) {
            const std::uint16_t symbol = c.symbols[k++];
            if (len <= root_bits) {
                const Entry e{symbol, static_cast<std::uint8_t>(len)};
                for (std::uint32_t i = reverse_bits(code, len); i < root_size; i += 1u << len) {
                    table[i] = e;
                }
                continue;
            }
            const unsigned rest = len - root_bits;
            const std::uint32_t slot = reverse_bits(code >> rest, root_bits);
            const std::uint32_t sub_size = 1u << sub_bits[slot];
            Entry* sub = table + sub_offset[slot];
            const Entry e{symbol, static_cast<std::uint8_t>(rest)};
            for (std::uint32_t i = reverse_bits(code & ((1u << rest) - 1), rest); i < sub_size;
                 i += 1u << rest) {
                sub[i] = e;
            }
        }
    }
    return base;
}

// Puts the symbols among the first n with non-zero lengths in canonical
// order; c.count must already hold how many symbols have each length.
void sort_symbols(SortedCode& c, const std::uint8_t* lengths, unsigned n) {
    std::array<unsigned, max_code_length + 1> at{};
    unsigned total = 0;
    c.max_length = 0;
    for (unsigned len = 1; len <= max_code_length; ++len) {
        at[len] = total;
        total += c.count[len];
        if (c.count[len] != 0) {
            c.max_length = len;
        }
    }
    c.used = total;
    c.count[0] = 0;
    if (total <= 1) {
        // One symbol alone takes no bits, whatever length it was given.
        c.count[c.max_length] = 0;
        c.max_length = 0;
    }
    for (unsigned s = 0; s < n; ++s) {
        if (lengths[s] != 0) {
            c.symbols[at[lengths[s]]++] = static_cast<std::uint16_t>(s);
        }
    }
}

inline unsigned read_symbol(BitReader& br, const Entry* table) {
    br.ensure(max_code_length);
    const std::uint32_t bits = br.peek(max_code_length);
    Entry e = table[bits & ((1u << root_bits) - 1)];
    if (e.bits > root_bits) {
        const unsigned extra = e.bits - root_bits;
        e = table[e.value + ((bits >> root_bits) & ((1u << extra) - 1))];
        br.drop(root_bits + e.bits);
    } else {
        br.drop(e.bits);
    }
    return e.value;
}

// Reads a prefix code over `alphabet` symbols and appends its table.
std::uint32_t read_prefix_code(BitReader& br, TableStore& tables, TableStore& scratch,
                               unsigned alphabet) {
    const unsigned hskip = br.read(2);
    if (hskip == 1) {
        // Simple code: up to four symbols with lengths fixed by their count.
        const unsigned nsym = br.read(2) + 1;
        const auto symbol_bits = static_cast<unsigned>(std::bit_width(alphabet - 1));
        std::array<unsigned, 4> sym{};
        for (unsigned i = 0; i < nsym; ++i) {
            sym[i] = br.read(symbol_bits);
            if (sym[i] >= alphabet) {
                invalid();
            }
            for (unsigned j = 0; j < i; ++j) {
                if (sym[j] == sym[i]) {
                    invalid();
                }
            }
        }
        // Lengths by count: 0; 1,1; 1,2,2; 2,2,2,2 or (tree select) 1,2,3,3.
        // Symbols of equal length go in increasing order.
        SortedCode c;
        c.count = {};
        c.used = nsym;
        if (nsym == 1) {
            c.max_length = 0;
        } else if (nsym == 2) {
            std::sort(sym.begin(), sym.begin() + 2);
            c.count[1] = 2;
            c.max_length = 1;
        } else if (nsym == 3) {
            std::sort(sym.begin() + 1, sym.begin() + 3);
            c.count[1] = 1;
            c.count[2] = 2;
            c.max_length = 2;
        } else if (br.read(1) == 0) {
            std::sort(sym.begin(), sym.end());
            c.count[2] = 4;
            c.max_length = 2;
        } else {
            std::sort(sym.begin() + 2, sym.end());
            c.count[1] = 1;
            c.count[2] = 1;
            c.count[3] = 2;
            c.max_length = 3;
        }
        for (unsigned i = 0; i < nsym; ++i) {
            c.symbols[i] = static_cast<std::uint16_t>(sym[i]);
        }
        return build_table(tables, c);
    }

    // Complex code: first the lengths of the code-length code, each sent
    // in a small fixed code of its own, in this order.
    static constexpr std::uint8_t order[18] = {1, 2, 3, 4,  0,  5,  17, 6,  16,
                                               7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Indexed by the next four bits: {bits taken, length}.
    static constexpr std::uint8_t fixed[16][2] = {{2, 0}, {2, 4}, {2, 3}, {3, 2}, {2, 0}, {2, 4},
                                                  {2, 3}, {4, 1}, {2, 0}, {2, 4}, {2, 3}, {3, 2},
                                                  {2, 0}, {2, 4}, {2, 3}, {4, 5}};
    std::array<std::uint8_t, 18> cl_lengths{};
    int space = 32;
    unsigned nonzero = 0;
    for (unsigned i = hskip; i < 18 && space > 0; ++i) {
        br.ensure(4);
        const auto& f = fixed[br.peek(4)];
        br.drop(f[0]);
        cl_lengths[order[i]] = f[1];
        if (f[1] != 0) {
            space -= 32 >> f[1];
            ++nonzero;
        }
    }
    if (!(nonzero == 1 || space == 0)) {
        invalid();
    }
    SortedCode c;
    c.count = {};
    for (const std::uint8_t len : cl_lengths) {
        ++c.count[len];
    }
    sort_symbols(c, cl_lengths.data(), 18);
    scratch.truncate(0);
    const Entry* cl_table = scratch.at(build_table(scratch, c));

    // Then the symbols' lengths, with run-length codes 16 (repeat the last
    // non-zero length) and 17 (repeat zero); consecutive runs of one kind
    // extend each other. Reading stops once the code is full.
    std::array<std::uint8_t, max_alphabet> lengths{};
    unsigned sym = 0;
    unsigned prev_len = 8;
    unsigned repeat = 0;
    unsigned repeat_code = 0;
    c.count = {};
    space = 1 << max_code_length;
    while (sym < alphabet && space > 0) {
        const unsigned code = read_symbol(br, cl_table);
        if (code < 16) {
            repeat = 0;
            lengths[sym++] = static_cast<std::uint8_t>(code);
            ++c.count[code];
            if (code != 0) {
                prev_len = code;
                space -= (1 << max_code_length) >> code;
            }
            continue;
        }
        const unsigned extra_bits = code == 16 ? 2 : 3;
        const unsigned extra = br.read(extra_bits);
        if (repeat_code != code) {
            repeat = 0;
            repeat_code = code;
        }
        const unsigned before = repeat;
        if (repeat > 0) {
            repeat = (repeat - 2) << extra_bits;
        }
        repeat += extra + 3;
        const unsigned delta = repeat - before;
        if (delta > alphabet - sym) {
            invalid();
        }
        const unsigned len = code == 16 ? prev_len : 0;
        std::fill_n(lengths.begin() + sym, delta, static_cast<std::uint8_t>(len));
        c.count[len] += delta;
        sym += delta;
        if (len != 0) {
            space -= static_cast<int>(delta) * ((1 << max_code_length) >> len);
        }
    }
    if (space != 0) {
        invalid();
    }
    // Lengths past `sym` are all zero.
    sort_symbols(c, lengths.data(), sym);
    return build_table(tables, c);
}

// ---------------------------------------------------------------------------
// Fixed tables of the format.

struct LengthCode {
    std::uint32_t base;
    std::uint8_t bits;
};

constexpr LengthCode insert_codes[24] = {
    {0, 0},   {1, 0},   {2, 0},   {3, 0},   {4, 0},     {5, 0},     {6, 1},     {8, 1},
    {10, 2},  {14, 2},  {18, 3},  {26, 3},  {34, 4},    {50, 4},    {66, 5},    {98, 5},
    {130, 6}, {194, 7}, {322, 8}, {578, 9}, {1090, 10}, {2114, 12}, {6210, 14}, {22594, 24}};

constexpr LengthCode copy_codes[24] = {
    {2, 0},  {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},     {9, 0},
    {10, 1}, {12, 1},  {14, 2},  {18, 2},  {22, 3},  {30, 3},  {38, 4},    {54, 4},
    {70, 5}, {102, 5}, {134, 6}, {198, 7}, {326, 8}, {582, 9}, {1094, 10}, {2118, 24}};

constexpr LengthCode block_count_codes[26] = {
    {1, 2},     {5, 2},     {9, 2},     {13, 2},    {17, 3},    {25, 3},  {33, 3},
    {41, 3},    {49, 4},    {65, 4},    {81, 4},    {97, 4},    {113, 5}, {145, 5},
    {177, 5},   {209, 5},   {241, 6},   {305, 6},   {369, 7},   {497, 8}, {753, 9},
    {1265, 10}, {2289, 11}, {4337, 12}, {8433, 13}, {16625, 24}};

// Insert-and-copy symbols come in 11 cells of 64; each cell fixes the
// ranges of the insert and copy length codes (its own 8 x 8 grid).
struct Cell {
    std::uint8_t insert;
    std::uint8_t copy;
};
constexpr Cell cells[11] = {{0, 0},  {0, 8},  {0, 0},  {0, 8},  {8, 0},  {8, 8},
                            {0, 16}, {16, 0}, {8, 16}, {16, 8}, {16, 16}};

// Context of a literal from the two bytes before it: for each mode, one
// table for the last byte and one for the byte before, OR-ed together.
struct ContextTables {
    std::array<std::uint8_t, 4 * 512> t{};
};

constexpr ContextTables make_context_tables() {
    // UTF-8 mode sorts bytes into classes: the last byte finely (Lut0), the
    // one before coarsely (Lut1). Signed mode buckets by magnitude (Lut2).
    constexpr std::uint8_t lut0_ascii[128] = {
        0,  0,  0,  0,  0,  0,  0,  0,  0,  4,  4,  0,  0,  4,  0,  0,  0,  0,  0,  0,  0,  0,
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  8,  12, 16, 12, 12, 20, 12, 16, 24, 28, 12, 12,
        32, 12, 36, 12, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 32, 32, 24, 40, 28, 12, 12, 48,
        52, 52, 52, 48, 52, 52, 52, 48, 52, 52, 52, 52, 52, 48, 52, 52, 52, 52, 52, 48, 52, 52,
        52, 52, 52, 24, 12, 28, 12, 12, 12, 56, 60, 60, 60, 56, 60, 60, 60, 56, 60, 60, 60, 60,
        60, 56, 60, 60, 60, 60, 60, 56, 60, 60, 60, 60, 60, 24, 12, 28, 12, 0};
    constexpr std::uint8_t lut1_ascii[128] = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
        2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
        2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3,
        3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 0};
    ContextTables c;
    for (unsigned b = 0; b < 256; ++b) {
        // LSB6 and MSB6 look at the last byte only.
        c.t[0 * 512 + b] = static_cast<std::uint8_t>(b & 0x3f);
        c.t[1 * 512 + b] = static_cast<std::uint8_t>(b >> 2);
        // UTF-8 above 0x7f: the last byte tells continuation bytes from
        // lead bytes (with its low bit); the byte before only marks the
        // lead bytes of three- and four-byte sequences.
        c.t[2 * 512 + b] =
            b < 128 ? lut0_ascii[b] : static_cast<std::uint8_t>((b >= 192 ? 2 : 0) + (b & 1));
        c.t[2 * 512 + 256 + b] = b < 128 ? lut1_ascii[b] : (b >= 224 ? 2 : 0);
        const std::uint8_t lut2 = b == 0    ? 0
                                  : b < 16  ? 1
                                  : b < 64  ? 2
                                  : b < 128 ? 3
                                  : b < 192 ? 4
                                  : b < 240 ? 5
                                  : b < 255 ? 6
                                            : 7;
        c.t[3 * 512 + b] = static_cast<std::uint8_t>(lut2 << 3);
        c.t[3 * 512 + 256 + b] = lut2;
    }
    return c;
}

constexpr ContextTables context_tables = make_context_tables();

// Dictionary word transforms: a prefix, an operation on the word, a suffix.
enum Op : std::uint8_t {
    identity,
    omit_last_1,
    omit_last_2,
    omit_last_3,
    omit_last_4,
    omit_last_5,
    omit_last_6,
    omit_last_7,
    omit_last_8,
    omit_last_9,
    upper_first,
    upper_all,
    omit_first_1,
    omit_first_2,
    omit_first_3,
    omit_first_4,
    omit_first_5,
    omit_first_6,
    omit_first_7,
    omit_first_8,
    omit_first_9,
};

struct Transform {
    std::string_view prefix;
    Op op;
    std::string_view suffix;
};

constexpr Transform transforms[] = {
    {"", identity, ""},          {"", identity, " "},
    {" ", identity, " "},        {"", omit_first_1, ""},
    {"", upper_first, " "},      {"", identity, " the "},
    {" ", identity, ""},         {"s ", identity, " "},
    {"", identity, " of "},      {"", upper_first, ""},
    {"", identity, " and "},     {"", omit_first_2, ""},
    {"", omit_last_1, ""},       {", ", identity, " "},
    {"", identity, ", "},        {" ", upper_first, " "},
    {"", identity, " in "},      {"", identity, " to "},
    {"e ", identity, " "},       {"", identity, "\""},
    {"", identity, "."},         {"", identity, "\">"},
    {"", identity, "\n"},        {"", omit_last_3, ""},
    {"", identity, "]"},         {"", identity, " for "},
    {"", omit_first_3, ""},      {"", omit_last_2, ""},
    {"", identity, " a "},       {"", identity, " that "},
    {" ", upper_first, ""},      {"", identity, ". "},
    {".", identity, ""},         {" ", identity, ", "},
    {"", omit_first_4, ""},      {"", identity, " with "},
    {"", identity, "'"},         {"", identity, " from "},
    {"", identity, " by "},      {"", omit_first_5, ""},
    {"", omit_first_6, ""},      {" the ", identity, ""},
    {"", omit_last_4, ""},       {"", identity, ". The "},
    {"", upper_all, ""},         {"", identity, " on "},
    {"", identity, " as "},      {"", identity, " is "},
    {"", omit_last_7, ""},       {"", omit_last_1, "ing "},
    {"", identity, "\n\t"},      {"", identity, ":"},
    {" ", identity, ". "},       {"", identity, "ed "},
    {"", omit_first_9, ""},      {"", omit_first_7, ""},
    {"", omit_last_6, ""},       {"", identity, "("},
    {"", upper_first, ", "},     {"", omit_last_8, ""},
    {"", identity, " at "},      {"", identity, "ly "},
    {" the ", identity, " of "}, {"", omit_last_5, ""},
    {"", omit_last_9, ""},       {" ", upper_first, ", "},
    {"", upper_first, "\""},     {".", identity, "("},
    {"", upper_all, " "},        {"", upper_first, "\">"},
    {"", identity, "=\""},       {" ", identity, "."},
    {".com/", identity, ""},     {" the ", identity, " of the "},
    {"", upper_first, "'"},      {"", identity, ". This "},
    {"", identity, ","},         {".", identity, " "},
    {"", upper_first, "("},      {"", upper_first, "."},
    {"", identity, " not "},     {" ", identity, "=\""},
    {"", identity, "er "},       {" ", upper_all, " "},
    {"", identity, "al "},       {" ", upper_all, ""},
    {"", identity, "='"},        {"", upper_all, "\""},
    {"", upper_first, ". "},     {" ", identity, "("},
    {"", identity, "ful "},      {" ", upper_first, ". "},
    {"", identity, "ive "},      {"", identity, "less "},
    {"", upper_all, "'"},        {"", identity, "est "},
    {" ", upper_first, "."},     {"", upper_all, "\">"},
    {" ", identity, "='"},       {"", upper_first, ","},
    {"", identity, "ize "},      {"", upper_all, "."},
    {"\xc2\xa0", identity, ""},  {" ", identity, ","},
    {"", upper_first, "=\""},    {"", upper_all, "=\""},
    {"", identity, "ous "},      {"", upper_all, ", "},
    {"", upper_first, "='"},     {" ", upper_first, ","},
    {" ", upper_all, "=\""},     {" ", upper_all, ", "},
    {"", upper_all, ","},        {"", upper_all, "("},
    {"", upper_all, ". "},       {" ", upper_all, "."},
    {"", upper_all, "='"},       {" ", upper_all, ". "},
    {" ", upper_first, "=\""},   {" ", upper_all, "='"},
    {" ", upper_first, "='"},
};
static_assert(std::size(transforms) == 121);

// Upper-cases the character at p (at most `left` bytes of the word remain) the
// way the format defines it, and returns its length in bytes. Changes that
// would fall past the word's end are dropped.
unsigned to_upper(std::uint8_t* p, std::size_t left) {
    if (p[0] < 0xc0) {
        if (p[0] >= 'a' && p[0] <= 'z') {
            p[0] ^= 32;
        }
        return 1;
    }
    if (p[0] < 0xe0) {
        if (left > 1) {
            p[1] ^= 32;
        }
        return 2;
    }
    if (left > 2) {
        p[2] ^= 5;
    }
    return 3;
}

// Writes the transformed word to out (room for 5 + 24 + 8 bytes); gives its length.
std::size_t transform_word(std::uint8_t* out, const std::uint8_t* word, std::size_t len,
                           const Transform& t) {
    std::size_t n = 0;
    std::memcpy(out, t.prefix.data(), t.prefix.size());
    n += t.prefix.size();
    if (t.op >= omit_first_1) {
        const std::size_t skip = t.op - omit_first_1 + 1u;
        word += std::min(skip, len);
        len -= std::min(skip, len);
    } else if (t.op >= omit_last_1 && t.op <= omit_last_9) {
        len -= std::min<std::size_t>(t.op, len);
    }
    std::uint8_t* w = out + n;
    std::memcpy(w, word, len);
    n += len;
    if (t.op == upper_first && len > 0) {
        to_upper(w, len);
    } else if (t.op == upper_all) {
        for (std::size_t i = 0; i < len;) {
            i += to_upper(w + i, len - i);
        }
    }
    std::memcpy(out + n, t.suffix.data(), t.suffix.size());
    return n + t.suffix.size();
}

// ---------------------------------------------------------------------------
// The decoder proper.

// One of the three block categories (literals, insert-and-copy, distances).
struct Blocks {
    unsigned types = 1;
    unsigned type = 0;
    unsigned prev_type = 1;
    std::uint32_t left = 0; // symbols before the next block switch
    std::uint32_t type_table = 0;
    std::uint32_t count_table = 0;
};

class Decoder {
  public:
    Decoder(std::span<const std::uint8_t> in, std::size_t limit) : br_(in), limit_(limit) {
        out_.reserve(std::min(in.size(), limit));
    }

    std::vector<std::uint8_t> run() {
        read_window();
        for (bool last = false; !last;) {
            last = meta_block();
        }
        // What follows the last meta-block in its byte must be zero padding,
        // and nothing may follow that byte.
        br_.align();
        if (br_.bytes_left() != 0) {
            invalid();
        }
        out_.resize(pos_);
        return std::move(out_);
    }

  private:
    void read_window() {
        unsigned wbits = 16;
        if (br_.read(1) != 0) {
            const unsigned n = br_.read(3);
            if (n != 0) {
                wbits = 17 + n;
            } else {
                const unsigned m = br_.read(3);
                if (m == 1) {
                    invalid(); // the large-window marker, not plain Brotli
                }
                wbits = m == 0 ? 17 : 8 + m;
            }
        }
        window_ = (std::size_t{1} << wbits) - 16;
    }

    // Decodes one meta-block; true when it was the last.
    bool meta_block() {
        const bool last = br_.read(1) != 0;
        if (last && br_.read(1) != 0) {
            return true; // empty last meta-block
        }
        const unsigned nibbles_code = br_.read(2);
        if (nibbles_code == 3) {
            // Metadata: skipped, never part of the output.
            if (br_.read(1) != 0) {
                invalid();
            }
            const unsigned skip_bytes = br_.read(2);
            std::size_t skip = 0;
            for (unsigned i = 0; i < skip_bytes; ++i) {
                const std::uint32_t b = br_.read(8);
                if (i + 1 == skip_bytes && skip_bytes > 1 && b == 0) {
                    invalid();
                }
                skip |= std::size_t{b} << (8 * i);
            }
            if (skip_bytes != 0) {
                ++skip;
            }
            br_.align();
            br_.take_bytes(nullptr, skip);
            return last;
        }
        const unsigned nibbles = 4 + nibbles_code;
        std::size_t mlen = 0;
        for (unsigned i = 0; i < nibbles; ++i) {
            const std::uint32_t v = br_.read(4);
            if (i + 1 == nibbles && nibbles > 4 && v == 0) {
                invalid();
            }
            mlen |= std::size_t{v} << (4 * i);
        }
        ++mlen;
        const bool uncompressed = !last && br_.read(1) != 0;
        grow(mlen);
        if (uncompressed) {
            br_.align();
            br_.take_bytes(out_.data() + pos_, mlen);
            pos_ += mlen;
        } else {
            compressed(mlen);
        }
        return last;
    }

    // Makes room for n more bytes of output; the meta-block must produce
    // exactly that many.
    void grow(std::size_t n) {
        if (n > limit_ - pos_) {
            invalid();
        }
        const std::size_t need = pos_ + n;
        if (need > out_.capacity()) {
            out_.reserve(std::max(need, std::min(limit_, out_.capacity() * 2)));
        }
        out_.resize(need);
    }

    static unsigned read_count_256(BitReader& br) {
        if (br.read(1) == 0) {
            return 1;
        }
        const unsigned n = br.read(3);
        if (n == 0) {
            return 2;
        }
        return (1u << n) + br.read(n) + 1;
    }

    std::uint32_t read_block_count(const Blocks& b) {
        const LengthCode& c = block_count_codes[read_symbol(br_, table(b.count_table))];
        return c.base + br_.read(c.bits);
    }

    void read_blocks(Blocks& b) {
        b = Blocks{};
        b.types = read_count_256(br_);
        if (b.types < 2) {
            // One block type: never switches (a meta-block holds at most 2^24 symbols).
            b.left = std::uint32_t{1} << 30;
            return;
        }
        b.type_table = read_prefix_code(br_, tables_, scratch_, b.types + 2);
        b.count_table = read_prefix_code(br_, tables_, scratch_, 26);
        b.left = read_block_count(b);
    }

    void switch_block(Blocks& b) {
        const unsigned code = read_symbol(br_, table(b.type_table));
        unsigned type = code == 0 ? b.prev_type : code == 1 ? b.type + 1 : code - 2;
        if (type >= b.types) {
            type -= b.types;
        }
        b.prev_type = b.type;
        b.type = type;
        b.left = read_block_count(b);
    }

    void read_context_map(std::vector<std::uint8_t>& map, std::size_t size, unsigned trees) {
        map.assign(size, 0);
        if (trees < 2) {
            return;
        }
        const unsigned rle_max = br_.read(1) != 0 ? br_.read(4) + 1 : 0;
        // The map's code is needed only here; keep it out of the block's tables.
        const std::uint32_t mark = tables_.size();
        const Entry* code = table(read_prefix_code(br_, tables_, scratch_, trees + rle_max));
        for (std::size_t i = 0; i < size;) {
            const unsigned sym = read_symbol(br_, code);
            if (sym == 0) {
                map[i++] = 0;
            } else if (sym <= rle_max) {
                const std::size_t run = (std::size_t{1} << sym) + br_.read(sym);
                if (run > size - i) {
                    invalid();
                }
                i += run; // already zero
            } else {
                map[i++] = static_cast<std::uint8_t>(sym - rle_max);
            }
        }
        tables_.truncate(mark);
        if (br_.read(1) != 0) {
            // Inverse move-to-front.
            std::array<std::uint8_t, 256> mtf{};
            for (unsigned i = 0; i < 256; ++i) {
                mtf[i] = static_cast<std::uint8_t>(i);
            }
            for (auto& v : map) {
                const unsigned index = v;
                const std::uint8_t value = mtf[index];
                v = value;
                std::memmove(mtf.data() + 1, mtf.data(), index);
                mtf[0] = value;
            }
        }
    }

    const Entry* table(std::uint32_t offset) const { return tables_.at(offset); }

    void compressed(std::size_t mlen) {
        tables_.truncate(0);
        Blocks lit;
        Blocks cmd;
        Blocks dist;
        read_blocks(lit);
        read_blocks(cmd);
        read_blocks(dist);
        const unsigned npostfix = br_.read(2);
        const unsigned ndirect = br_.read(4) << npostfix;
        std::array<std::uint8_t, 256> modes{};
        for (unsigned i = 0; i < lit.types; ++i) {
            modes[i] = static_cast<std::uint8_t>(br_.read(2));
        }
        const unsigned lit_trees = read_count_256(br_);
        read_context_map(lit_map_, std::size_t{64} * lit.types, lit_trees);
        const unsigned dist_trees = read_count_256(br_);
        read_context_map(dist_map_, std::size_t{4} * dist.types, dist_trees);

        std::array<std::uint32_t, 256> lit_tables{};
        std::array<std::uint32_t, 256> cmd_tables{};
        std::array<std::uint32_t, 256> dist_tables{};
        for (unsigned i = 0; i < lit_trees; ++i) {
            lit_tables[i] = read_prefix_code(br_, tables_, scratch_, 256);
        }
        for (unsigned i = 0; i < cmd.types; ++i) {
            cmd_tables[i] = read_prefix_code(br_, tables_, scratch_, max_alphabet);
        }
        const unsigned dist_alphabet = 16 + ndirect + (48u << npostfix);
        for (unsigned i = 0; i < dist_trees; ++i) {
            dist_tables[i] = read_prefix_code(br_, tables_, scratch_, dist_alphabet);
        }

        std::uint8_t* const out = out_.data();
        const std::size_t end = pos_ + mlen;
        const std::uint32_t postfix_mask = (1u << npostfix) - 1;

        const std::uint8_t* lit_map = lit_map_.data();
        const std::uint8_t* lut = context_tables.t.data() + 512 * modes[0];
        auto switch_literals = [&] {
            switch_block(lit);
            lit_map = lit_map_.data() + 64 * lit.type;
            lut = context_tables.t.data() + 512 * modes[lit.type];
        };

        while (pos_ < end) {
            if (cmd.left == 0) {
                switch_block(cmd);
            }
            --cmd.left;
            const unsigned sym = read_symbol(br_, table(cmd_tables[cmd.type]));
            const Cell cell = cells[sym >> 6];
            const LengthCode& ic = insert_codes[cell.insert + ((sym >> 3) & 7)];
            const LengthCode& cc = copy_codes[cell.copy + (sym & 7)];
            const std::size_t insert_len = ic.base + br_.read(ic.bits);
            const std::size_t copy_len = cc.base + br_.read(cc.bits);

            if (insert_len > end - pos_) {
                invalid();
            }
            std::uint8_t p1 = pos_ > 0 ? out[pos_ - 1] : 0;
            std::uint8_t p2 = pos_ > 1 ? out[pos_ - 2] : 0;
            for (std::size_t i = 0; i < insert_len; ++i) {
                if (lit.left == 0) {
                    switch_literals();
                }
                --lit.left;
                const unsigned ctx = lut[p1] | lut[256 + p2];
                const std::uint8_t byte =
                    static_cast<std::uint8_t>(read_symbol(br_, table(lit_tables[lit_map[ctx]])));
                out[pos_++] = byte;
                p2 = p1;
                p1 = byte;
            }
            if (pos_ == end) {
                break; // the copy length of the meta-block's last command is unused
            }

            std::size_t distance;
            bool remember = false;
            if (sym < 128) {
                distance = static_cast<std::size_t>(last_distances_[(ring_ - 1) & 3]);
            } else {
                if (dist.left == 0) {
                    switch_block(dist);
                }
                --dist.left;
                const unsigned ctx = copy_len > 4 ? 3 : static_cast<unsigned>(copy_len - 2);
                const unsigned code =
                    read_symbol(br_, table(dist_tables[dist_map_[4 * dist.type + ctx]]));
                remember = code != 0;
                if (code < 16) {
                    // Recent distances: the last four as they are, or the
                    // last two give or take up to three.
                    static constexpr std::uint8_t back[16] = {0, 1, 2, 3, 0, 0, 0, 0,
                                                              0, 0, 1, 1, 1, 1, 1, 1};
                    static constexpr std::int8_t delta[16] = {0,  0, 0,  0, -1, 1, -2, 2,
                                                              -3, 3, -1, 1, -2, 2, -3, 3};
                    const std::int64_t d =
                        std::int64_t{last_distances_[(ring_ - 1 - back[code]) & 3]} + delta[code];
                    if (d <= 0) {
                        invalid();
                    }
                    distance = static_cast<std::size_t>(d);
                } else if (code < 16 + ndirect) {
                    distance = code - 15;
                } else {
                    const std::uint32_t d = code - ndirect - 16;
                    const unsigned nbits = 1 + (d >> (npostfix + 1));
                    const std::uint32_t offset = ((2 + ((d >> npostfix) & 1)) << nbits) - 4;
                    distance = ((std::size_t{offset} + br_.read(nbits)) << npostfix) +
                               (d & postfix_mask) + ndirect + 1;
                }
            }

            const std::size_t max_distance = std::min(pos_, window_);
            if (distance > max_distance) {
                dictionary_word(distance - max_distance - 1, copy_len, end);
                continue;
            }
            if (remember) {
                last_distances_[ring_ & 3] = static_cast<std::uint32_t>(distance);
                ++ring_;
            }
            if (copy_len > end - pos_) {
                invalid();
            }
            std::uint8_t* dst = out + pos_;
            const std::uint8_t* src = dst - distance;
            if (distance >= copy_len) {
                std::memcpy(dst, src, copy_len);
            } else {
                // Overlapping: the copy repeats the last `distance` bytes.
                // Each round doubles the stretch that may be copied at once.
                for (std::size_t done = 0; done < copy_len;) {
                    const std::size_t n = std::min(done + distance, copy_len - done);
                    std::memcpy(dst + done, src, n);
                    done += n;
                }
            }
            pos_ += copy_len;
        }
    }

    void dictionary_word(std::size_t word_id, std::size_t len, std::size_t end) {
        if (len < 4 || len > 24) {
            invalid();
        }
        const unsigned bits = dictionary::size_bits_by_length[len];
        const std::size_t index = word_id & ((std::size_t{1} << bits) - 1);
        const std::size_t t = word_id >> bits;
        if (t >= std::size(transforms)) {
            invalid();
        }
        std::array<std::uint8_t, 40> word{};
        const std::size_t n = transform_word(
            word.data(), dictionary::data + dictionary::offsets_by_length[len] + index * len, len,
            transforms[t]);
        if (n > end - pos_) {
            invalid();
        }
        std::memcpy(out_.data() + pos_, word.data(), n);
        pos_ += n;
    }

    BitReader br_;
    std::size_t limit_;
    std::vector<std::uint8_t> out_;
    std::size_t pos_ = 0; // bytes produced so far
    std::size_t window_ = 0;
    std::array<std::uint32_t, 4> last_distances_{16, 15, 11, 4};
    unsigned ring_ = 4; // last_distances_[(ring_ - 1) & 3] is the last distance
    TableStore tables_;
    TableStore scratch_;
    std::vector<std::uint8_t> lit_map_;
    std::vector<std::uint8_t> dist_map_;
};

} // namespace

std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stream,
                                                std::size_t max_output) {
    try {
        return Decoder(stream, max_output).run();
    } catch (const Invalid&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

} // namespace wf::shell::brotli

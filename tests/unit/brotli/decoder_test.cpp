// Our Brotli decoder on fixed and hand-made streams. Nothing here needs
// libbrotli, so these also run in the Windows build; differential_test.cpp
// holds the comparisons with libbrotli.
#include "shell/assets/brotli/decoder.hpp"
#include "tests/unit/brotli/stream_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using wf::shell::brotli::decode;
using wf::test::brotli::command_symbol;
using wf::test::brotli::copy_symbol;
using wf::test::brotli::distance_symbol;
using wf::test::brotli::StreamWriter;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The asset packer's form for data that does not shrink: WBITS = 16, one
// uncompressed meta-block per 16 MiB, then an empty last meta-block.
Bytes stored_stream(const Bytes& data) {
    StreamWriter w;
    w.put(0, 1);
    constexpr std::size_t max_block = std::size_t{1} << 24;
    for (std::size_t at = 0; at < data.size(); at += max_block) {
        const std::size_t len = std::min(max_block, data.size() - at);
        w.meta_block(len, false, true);
        w.bytes(std::span(data).subspan(at, len));
    }
    w.put(1, 1).put(1, 1);
    return w.take();
}

// One compressed last meta-block of `mlen` bytes whose three codes each have
// one symbol, so that commands cost only their extra bits.
StreamWriter single_symbol_block(std::size_t mlen, unsigned literal, unsigned command,
                                 unsigned distance) {
    StreamWriter w;
    w.put(0, 1); // WBITS 16
    w.meta_block(mlen, true);
    w.put(0, 3);           // one block type for literals, commands and distances
    w.put(0, 2).put(0, 4); // NPOSTFIX, NDIRECT
    w.put(0, 2);           // context mode of the one literal block type
    w.put(0, 1).put(0, 1); // one literal code, one distance code
    w.simple_code(256, {literal});
    w.simple_code(704, {command});
    w.simple_code(64, {distance});
    return w;
}

// 'a' x insert, then a copy of copy_len from `distance` back (or, past the
// output so far, a dictionary reference).
Bytes insert_then_copy(std::size_t mlen, std::uint32_t insert, std::uint32_t copy_len,
                       std::uint32_t distance) {
    const auto ins = wf::test::brotli::insert_symbol(insert);
    const auto cp = copy_symbol(copy_len);
    const auto dist = distance_symbol(distance);
    StreamWriter w = single_symbol_block(mlen, 'a', command_symbol(ins.code, cp.code), dist.code);
    w.put(ins.extra, ins.bits).put(cp.extra, cp.bits).put(dist.extra, dist.bits);
    return w.take();
}

// A complex prefix code whose code-length code holds only `length`: every
// symbol then gets that length at no cost in bits.
void uniform_length_code(StreamWriter& w, unsigned length) {
    static constexpr unsigned order[18] = {1, 2, 3, 4,  0,  5,  17, 6,  16,
                                           7, 8, 9, 10, 11, 12, 13, 14, 15};
    w.put(0, 2);
    for (unsigned symbol : order) {
        w.put(symbol == length ? 0x7 : 0x0, symbol == length ? 4 : 2);
    }
}

Bytes read_file(const std::string& relative) {
    std::ifstream in(std::string(WF_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Streams made by libbrotli's encoder, kept here so that compressed
// meta-blocks are decoded even where libbrotli is absent.
struct Golden {
    const char* name;
    Bytes stream;
    std::string plain;
};

std::vector<Golden> golden_streams() {
    std::string runs;
    for (int i = 0; i < 60; ++i) {
        runs += "abc";
    }
    runs += std::string(300, 'x') + "abcd";
    std::string utf8;
    for (int i = 0; i < 3; ++i) {
        utf8 += "Gr\xc3\xbc\xc3\x9f"
                "e aus K\xc3\xb6ln \xe2\x80\x94 \xc3\xa7"
                "a va? \xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac "
                "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e. ";
    }
    std::string binary;
    for (int i = 0; i < 512; ++i) {
        binary += static_cast<char>((i * i) % 251 < 128 ? (i % 16) : (i >> 2));
    }
    return {
        // Quality 11, window 22, text mode: dictionary words with transforms.
        {"english",
         {0x1b, 0x7c, 0x00, 0x88, 0x1c, 0x09, 0x36, 0x2e, 0x72, 0xbb, 0x06, 0x4f, 0x14, 0x54, 0xd0,
          0xab, 0xc7, 0x93, 0x1e, 0x50, 0x41, 0xca, 0x4d, 0x46, 0xf0, 0x85, 0x65, 0xf2, 0xa0, 0xeb,
          0x2a, 0xec, 0x0d, 0x72, 0x71, 0xc0, 0xbe, 0x07, 0x9b, 0xcc, 0x8b, 0x2c, 0xa1, 0x08, 0x3b,
          0xcf, 0x0d, 0xce, 0x30, 0x48, 0xca, 0x82, 0x28, 0x1a, 0xef, 0x3d, 0xc0, 0x91, 0x44, 0x35,
          0x3f, 0x18, 0x22, 0x00, 0xf7, 0xf1, 0x8b, 0x7e, 0xd9, 0x8c, 0x3d, 0xac, 0x68, 0x8f, 0xb8,
          0xd3, 0x69, 0xf1, 0x48, 0x4c, 0x95, 0xcc, 0x95, 0x4a, 0x3b, 0x0e, 0xc7, 0xe3, 0x89, 0x65},
         "The quick brown fox jumps over the lazy dog. The time of the people is now; THE PEOPLE "
         "know the way, and the world is theirs."},
        // Quality 5: copies that overlap their own output.
        {"runs",
         {0x62, 0x3c, 0x00, 0x80, 0xc0, 0x06, 0x1c, 0x10, 0x57, 0x0b, 0x9c,
          0xa2, 0x2c, 0xa6, 0x59, 0x11, 0xc6, 0x2b, 0xa6, 0xf2, 0xc3, 0x06},
         runs},
        // Quality 11, text mode: UTF-8 literal contexts.
        {"utf8",
         {0x1b, 0xad, 0x00, 0xf8, 0xad, 0x93, 0xbb, 0xbd, 0xb2, 0x19, 0x34, 0x2e, 0x96,
          0xae, 0x91, 0x38, 0xf4, 0x81, 0x5d, 0x83, 0x1c, 0xb1, 0x0d, 0xcb, 0xb0, 0x32,
          0xb7, 0x02, 0xa4, 0xec, 0xcf, 0x53, 0x5b, 0x5e, 0x25, 0x37, 0xdc, 0x4b, 0x61,
          0x76, 0xe2, 0x0a, 0xa4, 0xae, 0x7e, 0xe6, 0xf2, 0x10, 0xad, 0x02, 0xcb, 0x24,
          0x70, 0x01, 0xa9, 0xa9, 0x4f, 0x1c, 0x6b, 0x4b, 0x89, 0xc8, 0xe0, 0xef, 0x00},
         utf8},
        // Quality 9, window 10, font mode: postfix and direct distance codes.
        {"binary",
         {0xa1, 0xf8, 0x0f, 0x40, 0x26, 0x83, 0x72, 0x1a, 0xa2, 0x00, 0x47, 0x5e, 0x84, 0x2d, 0x77,
          0xc2, 0x07, 0x76, 0x78, 0xfc, 0x66, 0x91, 0xb6, 0xb6, 0xc0, 0x03, 0x0c, 0x5b, 0x10, 0x46,
          0x1a, 0x68, 0x42, 0xbf, 0x84, 0x3e, 0xd8, 0x06, 0x43, 0x78, 0xb3, 0xd1, 0x13, 0x40, 0x84,
          0x09, 0x65, 0x5c, 0x48, 0xa5, 0x31, 0xc6, 0x38, 0x50, 0x4a, 0x85, 0x31, 0x63, 0x39, 0xa7,
          0x10, 0x84, 0x4a, 0x47, 0x29, 0xad, 0xad, 0xd3, 0xc0, 0x18, 0x6c, 0xa9, 0x25, 0xd6, 0x29,
          0x67, 0xbc, 0xf3, 0x20, 0x80, 0x02, 0x24, 0x18, 0xe4, 0x21, 0x19, 0xd2, 0x26, 0xec, 0xc2,
          0x00, 0x46, 0x30, 0x89, 0x32, 0x1e, 0x8b, 0xa9, 0x58, 0xdc, 0xba, 0x78, 0x02, 0x22, 0x9c,
          0x4c, 0x42, 0x91, 0x4a, 0xa5, 0xcc, 0xec, 0x33, 0x99, 0x4c, 0x26, 0x9b, 0xbd, 0xca, 0x2b,
          0xd7, 0x43, 0xb1, 0x58, 0x2a, 0x95, 0x4a, 0x43, 0xa5, 0x52, 0xd1, 0x6a, 0x55, 0x48, 0x55,
          0xab, 0xb3, 0xde, 0x80, 0x8d, 0x46, 0x6c, 0x93, 0x8b, 0x16, 0xa5, 0x5b, 0x6d, 0xab, 0x07,
          0x6d, 0xa8, 0x8d, 0xb4, 0xb7, 0xf3, 0x0e, 0xd9, 0xa1, 0x3b, 0x6d, 0xa7, 0xef, 0x82, 0x5d,
          0x98, 0x74, 0xb3, 0x6e, 0xd1, 0xd3, 0xa3, 0x7b, 0xad, 0xeb, 0x05, 0xb0, 0x0f, 0xa7, 0x9f,
          0xf1, 0x81, 0x01, 0xa5, 0x07, 0x07, 0x9d, 0x1f, 0x1a, 0x42, 0xb4, 0xe1, 0xe1, 0xe1, 0x8e,
          0xd1, 0xd1, 0xd1, 0xd1, 0xaf, 0x5b, 0x9d, 0x8d, 0x8d, 0x8f, 0x8f, 0x87, 0x89, 0xc9, 0x49,
          0x99, 0x9a, 0xe2, 0x62, 0x7a, 0x9a, 0x33, 0x33, 0x1e, 0xcc, 0x3a, 0x73, 0x94, 0xcd, 0x09,
          0x39, 0xaf, 0x17, 0x16, 0xdc, 0x02, 0x58, 0xe4, 0xdb, 0x12, 0x5d, 0xe2, 0xcb, 0x72, 0x59,
          0xaf, 0xd8, 0x15, 0xbf, 0xba, 0x8a, 0x56, 0xc9, 0x1a, 0xe3, 0xeb, 0x72, 0x5d, 0x9b, 0x0d,
          0xe7, 0x37, 0x21, 0xda, 0xdc, 0xa2, 0x5b, 0x5b, 0x42, 0x6e, 0x6f, 0x6b, 0x76, 0x76, 0x21,
          0xc2, 0x7b, 0x7b, 0x7b, 0x97, 0xfb, 0x07, 0x07, 0x07, 0x07, 0x87, 0x0e, 0xa7, 0xa7, 0xa7,
          0x67, 0x67, 0x67, 0xe2, 0xfc, 0xe2, 0x42, 0x2f, 0x2f, 0x31, 0xa1, 0x57, 0x57, 0xbc, 0xbe,
          0x36, 0x37, 0x37, 0xb1, 0xb7, 0x08, 0xdf, 0x51, 0x76, 0x27, 0xee, 0x95, 0x7e, 0xb0, 0x0f,
          0xfe, 0xf1, 0x11, 0x3d, 0x92, 0x27, 0xf6, 0x24, 0x9e, 0xd5, 0xb3, 0x79, 0x71, 0xfe, 0x15,
          0xbe, 0xe2, 0xb7, 0x37, 0xf6, 0x26, 0xe4, 0xbb, 0x36, 0x1f, 0xac, 0x9f, 0x10, 0x7d, 0x7e,
          0x51, 0xf6, 0xf5, 0xad, 0xf9, 0xfe, 0xb1, 0xce, 0xff, 0xfe, 0xfe, 0x26, 0x7f, 0xff, 0xff,
          0xff, 0x55},
         binary},
    };
}

TEST(BrotliDecoder, GoldenStreamsFromTheEncoder) {
    for (const Golden& g : golden_streams()) {
        SCOPED_TRACE(g.name);
        const auto out = decode(g.stream);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(std::string(out->begin(), out->end()), g.plain);
    }
}

// Streams that must decode, each with the bytes they hold.
struct Accepted {
    const char* name;
    std::function<Bytes()> stream;
    std::string output;
};

TEST(BrotliDecoder, AcceptsWellFormedStreams) {
    const auto window = [](unsigned first, unsigned second, unsigned third) {
        // WBITS codes: 0 (16); 1 + n (17 + n); 1 000 m (8 + m, or 17 for m = 0).
        StreamWriter w;
        w.put(first, 1);
        if (first != 0) {
            w.put(second, 3);
            if (second == 0) {
                w.put(third, 3);
            }
        }
        w.put(1, 1).put(1, 1); // empty last meta-block
        return w.take();
    };
    const std::vector<Accepted> cases = {
        {"the one-byte empty stream", [] { return Bytes{0x06}; }, ""},
        {"window 16", [&] { return window(0, 0, 0); }, ""},
        {"window 17", [&] { return window(1, 0, 0); }, ""},
        {"window 18", [&] { return window(1, 1, 0); }, ""},
        {"window 24", [&] { return window(1, 7, 0); }, ""},
        {"window 10", [&] { return window(1, 0, 2); }, ""},
        {"window 15", [&] { return window(1, 0, 7); }, ""},
        {"the stored form", [] { return stored_stream(bytes_of("hello, stored")); },
         "hello, stored"},
        {"two uncompressed meta-blocks",
         [] {
             StreamWriter w;
             w.put(0, 1);
             w.meta_block(3, false, true).bytes(bytes_of("abc"));
             w.meta_block(2, false, true).bytes(bytes_of("de"));
             w.put(1, 1).put(1, 1);
             return w.take();
         },
         "abcde"},
        {"metadata is skipped",
         [] {
             StreamWriter w;
             w.put(0, 1);
             // ISLAST 0, MNIBBLES code 3, reserved 0, MSKIPBYTES 1, MSKIPLEN - 1.
             w.put(0, 1).put(3, 2).put(0, 1).put(1, 2).put(3, 8);
             w.bytes(bytes_of("meta"));
             w.meta_block(4, false, true).bytes(bytes_of("data"));
             w.put(1, 1).put(1, 1);
             return w.take();
         },
         "data"},
        {"empty metadata, then the last meta-block is metadata",
         [] {
             StreamWriter w;
             w.put(0, 1);
             w.put(0, 1).put(3, 2).put(0, 1).put(0, 2).align(); // MSKIPBYTES 0: no bytes
             w.meta_block(2, false, true).bytes(bytes_of("ok"));
             w.put(1, 1).put(0, 1).put(3, 2).put(0, 1).put(1, 2).put(0, 8);
             w.bytes(bytes_of("x"));
             return w.take();
         },
         "ok"},
        {"a copy overlapping its own output", [] { return insert_then_copy(7, 3, 4, 1); },
         "aaaaaaa"},
        {"a copy ignored at the meta-block's end", [] { return insert_then_copy(3, 3, 100, 1); },
         "aaa"},
        // "time" is the first four-letter word; transform 120 puts a space
        // before it, upper-cases its first letter and appends "='".
        {"a dictionary word with the last transform",
         [] { return insert_then_copy(10, 3, 4, 3 + 1 + (120u << 10)); }, "aaa Time='"},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = decode(c.stream());
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(std::string(out->begin(), out->end()), c.output);
    }
}

// Streams that must be refused, each breaking one rule of the format.
struct Refused {
    const char* name;
    std::function<Bytes()> stream;
};

TEST(BrotliDecoder, RefusesMalformedStreams) {
    const std::vector<Refused> cases = {
        {"no bytes at all", [] { return Bytes{}; }},
        {"the large-window marker",
         [] { return StreamWriter().put(1, 1).put(0, 3).put(1, 3).put(1, 1).put(1, 1).take(); }},
        {"non-zero padding after the last meta-block", [] { return Bytes{0x86}; }},
        {"a byte after the end",
         [] {
             return Bytes{0x06, 0x00};
         }},
        {"a second stream after the end",
         [] {
             return Bytes{0x06, 0x06};
         }},
        {"non-zero fill bits before uncompressed data",
         [] {
             StreamWriter w;
             w.put(0, 1).meta_block(1, false, true).put(1, 1);
             w.bytes(bytes_of("a")).put(1, 1).put(1, 1);
             return w.take();
         }},
        {"uncompressed data shorter than its length",
         [] {
             StreamWriter w;
             w.put(0, 1).meta_block(10, false, true).bytes(bytes_of("short"));
             return w.take();
         }},
        {"a last length nibble of zero",
         [] {
             StreamWriter w;
             // MNIBBLES 5 with a top nibble of 0: 4 nibbles would have done.
             w.put(0, 1).put(0, 1).put(1, 2).put(0, 20).put(1, 1);
             w.bytes(bytes_of("a")).put(1, 1).put(1, 1);
             return w.take();
         }},
        {"the metadata reserved bit",
         [] { return StreamWriter().put(0, 1).put(1, 1).put(0, 1).put(3, 2).put(1, 1).take(); }},
        {"a last metadata length byte of zero",
         [] {
             StreamWriter w;
             w.put(0, 1).put(1, 1).put(0, 1).put(3, 2).put(0, 1).put(2, 2).put(4, 8).put(0, 8);
             w.bytes(Bytes(5, 0));
             return w.take();
         }},
        {"metadata longer than the input",
         [] {
             StreamWriter w;
             w.put(0, 1).put(1, 1).put(0, 1).put(3, 2).put(0, 1).put(1, 2).put(9, 8);
             w.bytes(bytes_of("abc"));
             return w.take();
         }},
        {"a copy past the meta-block's end", [] { return insert_then_copy(6, 3, 4, 1); }},
        {"literals past the meta-block's end", [] { return insert_then_copy(2, 3, 4, 1); }},
        {"a distance past the output with a length no word has",
         [] { return insert_then_copy(5, 3, 2, 5); }},
        {"a transform number past the last",
         [] { return insert_then_copy(10, 3, 4, 3 + 1 + (121u << 10)); }},
        {"a simple code with a symbol outside its alphabet",
         [] {
             StreamWriter w;
             w.put(0, 1).meta_block(1, true).put(0, 3).put(0, 6).put(0, 2).put(0, 2);
             w.simple_code(256, {'a'});
             w.simple_code(704, {1000});
             return w.take();
         }},
        {"a simple code naming one symbol twice",
         [] {
             StreamWriter w;
             w.put(0, 1).meta_block(1, true).put(0, 3).put(0, 6).put(0, 2).put(0, 2);
             w.simple_code(256, {'a', 'a'});
             return w.take();
         }},
        {"a complex code whose lengths leave codes unused",
         [] {
             StreamWriter w;
             w.put(0, 1).meta_block(1, true).put(0, 3).put(0, 6).put(0, 2).put(0, 2);
             uniform_length_code(w, 15); // 256 codes of 15 bits: far from complete
             return w.take();
         }},
        {"a code-length code that is not complete",
         [] {
             StreamWriter w;
             w.put(0, 1).meta_block(1, true).put(0, 3).put(0, 6).put(0, 2).put(0, 2);
             w.put(0, 2); // HSKIP 0, then lengths 2 and 2 for code lengths 1 and 2
             w.put(0x3, 3).put(0x3, 3);
             for (int i = 0; i < 16; ++i) {
                 w.put(0, 2);
             }
             return w.take();
         }},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode(c.stream()).has_value());
    }
}

TEST(BrotliDecoder, AUniformLengthCodeIsComplete) {
    // The counterpart of the incomplete code above: 256 literals of 8 bits
    // fill the code exactly, and the literal's bits name it.
    StreamWriter w;
    w.put(0, 1).meta_block(1, true).put(0, 3).put(0, 6).put(0, 2).put(0, 2);
    uniform_length_code(w, 8);
    w.simple_code(704, {command_symbol(1, 0)});
    w.simple_code(64, {0});
    w.code('Q', 8);
    const auto out = decode(w.take());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(std::string(out->begin(), out->end()), "Q");
}

TEST(BrotliDecoder, EveryTruncationIsRefused) {
    std::vector<Bytes> streams;
    for (const Golden& g : golden_streams()) {
        streams.push_back(g.stream);
    }
    streams.push_back(stored_stream(bytes_of("stored bytes")));
    streams.push_back(insert_then_copy(10, 3, 4, 3 + 1 + (120u << 10)));
    for (const Bytes& s : streams) {
        ASSERT_TRUE(decode(s).has_value());
        for (std::size_t n = 0; n < s.size(); ++n) {
            EXPECT_FALSE(decode(std::span(s).first(n)).has_value()) << "cut to " << n << " bytes";
        }
        Bytes longer = s;
        longer.push_back(0);
        EXPECT_FALSE(decode(longer).has_value()) << "a zero byte appended";
    }
}

TEST(BrotliDecoder, OutputLimit) {
    const Bytes data(1000, 'z');
    const Bytes stored = stored_stream(data);
    EXPECT_TRUE(decode(stored, 1000).has_value());
    EXPECT_FALSE(decode(stored, 999).has_value());
    EXPECT_TRUE(decode(Bytes{0x06}, 0).has_value());

    // Compressed: the runs stream holds 484 bytes.
    const Bytes runs = golden_streams()[1].stream;
    EXPECT_TRUE(decode(runs, 484).has_value());
    EXPECT_FALSE(decode(runs, 483).has_value());

    // A tiny stream announcing 16 MiB is refused by the limit before any
    // memory is taken for it.
    StreamWriter w;
    w.put(0, 1).meta_block(std::size_t{1} << 24, false, true);
    EXPECT_FALSE(decode(w.take(), std::size_t{1} << 20).has_value());
}

TEST(BrotliDecoder, StoredFormAtEverySizeOfLengthField) {
    // 4, 5 and 6 length nibbles, and a file that takes two meta-blocks.
    for (std::size_t size : {std::size_t{1} << 16, (std::size_t{1} << 16) + 1,
                             (std::size_t{1} << 20) + 3, (std::size_t{1} << 24) + 5}) {
        SCOPED_TRACE(size);
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
        }
        const auto out = decode(stored_stream(data));
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(*out == data);
    }
}

TEST(BrotliDecoder, TheBrandImageAsTheAssetPackerStoresIt) {
    const Bytes png = read_file("web/assets/brand/logo-icon.png");
    ASSERT_FALSE(png.empty());
    const Bytes stream = stored_stream(png);
    EXPECT_EQ(stream.size(), png.size() + 5);
    const auto out = decode(stream);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == png);
}

} // namespace

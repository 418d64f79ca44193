// Our Brotli decoder against libbrotli: streams from libbrotli's encoder over
// a spread of inputs and settings must decode to their input, and on
// mutated or hand-made streams both decoders must reach the same verdict
// (both refuse, or both accept with the same output).
#include "shell/assets/brotli/decoder.hpp"
#include "shell/assets/brotli/dictionary.hpp"
#include "tests/unit/brotli/reference.hpp"
#include "tests/unit/brotli/stream_writer.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using wf::shell::brotli::decode;
using wf::test::brotli::reference_decode;
using wf::test::brotli::StreamWriter;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& relative) {
    std::ifstream in(std::string(WF_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes encode(const Bytes& data, int quality, int window, BrotliEncoderMode mode) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    Bytes out(size + 64);
    size = out.size();
    static const std::uint8_t none = 0;
    const bool ok = BrotliEncoderCompress(quality, window, mode, data.size(),
                                          data.empty() ? &none : data.data(), &size, out.data());
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

// English prose built from common words, so that the encoder finds
// dictionary words and transforms (capitals, suffixes, spaces).
Bytes english(std::size_t size) {
    static const char* const words[] = {
        "the",     "of",      "and",       "people", "time",    "information", "world",
        "between", "because", "available", "THE",    "Through", "government",  "following",
        "working", "used",    "however",   "known",  "website", "ISBN",        "children"};
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < size) {
        text += words[rng() % std::size(words)];
        const unsigned r = rng() % 10;
        text += r == 0 ? ". " : r == 1 ? ", " : r == 2 ? "\n" : " ";
    }
    return Bytes(text.begin(), text.end());
}

Bytes utf8_text(std::size_t size) {
    static const char* const words[] = {"Gr\xc3\xbc\xc3\x9f"
                                        "e",
                                        "K\xc3\xb6ln",
                                        "\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1",
                                        "\xd0\xbc\xd0\xb8\xd1\x80",
                                        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                                        "\xf0\x9f\x98\x80",
                                        "na\xc3\xafve",
                                        "and"};
    std::mt19937 rng(11);
    std::string text;
    while (text.size() < size) {
        text += words[rng() % std::size(words)];
        text += ' ';
    }
    return Bytes(text.begin(), text.end());
}

Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes data(size);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(rng());
    }
    return data;
}

// Little-endian records with slowly changing fields: what the font and
// generic modes' distance parameters and signed contexts are made for.
Bytes records(std::size_t size) {
    Bytes data;
    std::uint32_t a = 1000;
    std::uint32_t b = 7;
    while (data.size() < size) {
        a += b % 5;
        b = b * 1103515245u + 12345u;
        for (std::uint32_t v : {a, b >> 20, a ^ 0xffffu}) {
            for (int i = 0; i < 4; ++i) {
                data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            }
        }
    }
    data.resize(size);
    return data;
}

// Long runs and long repeats far apart: long copy lengths and distances.
Bytes runs(std::size_t size) {
    Bytes data;
    const Bytes block = random_bytes(5000, 3);
    for (unsigned i = 0; data.size() < size; ++i) {
        data.insert(data.end(), 3000 + (i * 7919) % 70000, static_cast<std::uint8_t>('a' + i % 26));
        data.insert(data.end(), block.begin(), block.end());
    }
    data.resize(size);
    return data;
}

struct Input {
    std::string name;
    Bytes data;
    std::vector<int> qualities;
    std::vector<int> windows;
};

TEST(BrotliDifferential, EncodedStreamsDecodeToTheirInput) {
    const std::vector<int> all_qualities = {0, 1, 5, 9, 11};
    const std::vector<int> all_windows = {10, 16, 22, 24};
    const Bytes page = read_file("web/index.html");
    const Bytes png = read_file("web/assets/brand/logo-icon.png");
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(png.empty());
    // Small inputs get every setting; large ones the settings that stay fast.
    const std::vector<Input> inputs = {
        {"empty", {}, all_qualities, all_windows},
        {"one byte", {'x'}, all_qualities, all_windows},
        {"start page", page, all_qualities, all_windows},
        {"english", english(40'000), all_qualities, all_windows},
        {"utf-8", utf8_text(20'000), all_qualities, all_windows},
        {"random", random_bytes(20'000, 1), all_qualities, all_windows},
        {"records", records(30'000), all_qualities, all_windows},
        {"brand image", png, {0, 1, 5}, all_windows},
        {"runs, 3 MB", runs(3'000'000), {0, 1, 5}, {16, 24}},
        {"english, 17 MiB", english((std::size_t{17} << 20) + 3), {0, 1}, {24}},
    };
    const BrotliEncoderMode modes[] = {BROTLI_MODE_GENERIC, BROTLI_MODE_TEXT, BROTLI_MODE_FONT};
    for (const Input& input : inputs) {
        for (int quality : input.qualities) {
            for (int window : input.windows) {
                for (BrotliEncoderMode mode : modes) {
                    SCOPED_TRACE(input.name + ", quality " + std::to_string(quality) + ", window " +
                                 std::to_string(window) + ", mode " +
                                 std::to_string(static_cast<int>(mode)));
                    const Bytes stream = encode(input.data, quality, window, mode);
                    const auto out = decode(stream);
                    ASSERT_TRUE(out.has_value());
                    ASSERT_TRUE(*out == input.data);
                }
            }
        }
    }
}

TEST(BrotliDifferential, HighQualityOnTheBrandImageAndLargeText) {
    // The slow settings once each on inputs of asset size.
    const Bytes png = read_file("web/assets/brand/logo-icon.png");
    const Bytes text = english(300'000);
    for (const Bytes* data : {&png, &text}) {
        for (int quality : {9, 11}) {
            const Bytes stream = encode(*data, quality, 22, BROTLI_MODE_GENERIC);
            const auto out = decode(stream);
            ASSERT_TRUE(out.has_value());
            EXPECT_TRUE(*out == *data);
        }
    }
}

void expect_same_verdict(std::span<const std::uint8_t> stream, const std::string& what) {
    constexpr std::size_t limit = std::size_t{1} << 20;
    const auto ours = decode(stream, limit);
    const auto theirs = reference_decode(stream, limit);
    ASSERT_EQ(ours.has_value(), theirs.has_value())
        << what << ": we " << (ours ? "accept" : "refuse") << ", libbrotli does not";
    if (ours) {
        ASSERT_TRUE(*ours == *theirs) << what << ": outputs differ";
    }
}

TEST(BrotliDifferential, MutatedStreamsGetLibbrotlisVerdict) {
    const Bytes text = english(3000);
    const Bytes utf8 = utf8_text(2000);
    const Bytes recs = records(3000);
    const std::vector<Bytes> bases = {
        encode(text, 5, 16, BROTLI_MODE_GENERIC),  encode(text, 11, 22, BROTLI_MODE_TEXT),
        encode(utf8, 11, 18, BROTLI_MODE_TEXT),    encode(recs, 9, 10, BROTLI_MODE_FONT),
        encode(recs, 11, 16, BROTLI_MODE_GENERIC), encode(text, 1, 16, BROTLI_MODE_GENERIC),
        encode(text, 0, 10, BROTLI_MODE_GENERIC),
    };
    std::mt19937 rng(2024);
    for (std::size_t b = 0; b < bases.size(); ++b) {
        const Bytes& base = bases[b];
        for (int round = 0; round < 400; ++round) {
            Bytes s = base;
            const std::size_t at = rng() % s.size();
            std::string what = "base " + std::to_string(b) + ", ";
            switch (rng() % 5) {
            case 0:
                s[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                what += "bit flipped in byte " + std::to_string(at);
                break;
            case 1:
                s[at] = static_cast<std::uint8_t>(rng());
                what += "byte " + std::to_string(at) + " replaced";
                break;
            case 2:
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(at),
                         static_cast<std::uint8_t>(rng()));
                what += "byte inserted at " + std::to_string(at);
                break;
            case 3:
                s.erase(s.begin() + static_cast<std::ptrdiff_t>(at));
                what += "byte " + std::to_string(at) + " removed";
                break;
            default:
                // Several flips in the header, where the codes are described.
                for (int i = 0; i < 3; ++i) {
                    s[rng() % std::min<std::size_t>(s.size(), 40)] ^=
                        static_cast<std::uint8_t>(1u << (rng() % 8));
                }
                what += "header bits flipped";
                break;
            }
            expect_same_verdict(s, what);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// One compressed last meta-block with two plain bytes before it (p2, p1),
// then one literal whose code is chosen by its context alone: 64 literal
// codes of one symbol each, code i holding byte i, and the identity map from
// context to code. The literal decoded is the context of (p1, p2).
Bytes context_probe(unsigned mode, std::uint8_t p2, std::uint8_t p1) {
    StreamWriter w;
    w.put(0, 1);
    w.meta_block(2, false, true);
    const std::uint8_t before[2] = {p2, p1};
    w.bytes(before);
    w.meta_block(1, true);
    w.put(0, 3).put(0, 2).put(0, 4).put(mode, 2);
    w.put(1, 1).put(5, 3).put(31, 5); // 64 literal codes
    w.put(0, 1);                      // no run-length codes in the map
    std::vector<unsigned> all(64);
    std::iota(all.begin(), all.end(), 0u);
    w.flat_code(all);
    for (unsigned i = 0; i < 64; ++i) {
        w.code(i, 6);
    }
    w.put(0, 1); // no move-to-front
    w.put(0, 1); // one distance code
    for (unsigned i = 0; i < 64; ++i) {
        w.simple_code(256, {i});
    }
    w.simple_code(704, {wf::test::brotli::command_symbol(1, 0)});
    w.simple_code(64, {0});
    return w.take();
}

TEST(BrotliDifferential, LiteralContextsOfEveryModeAndByte) {
    for (unsigned mode = 0; mode < 4; ++mode) {
        for (unsigned b = 0; b < 256; ++b) {
            const auto byte = static_cast<std::uint8_t>(b);
            expect_same_verdict(context_probe(mode, 0, byte), "mode " + std::to_string(mode) +
                                                                  ", last byte " +
                                                                  std::to_string(b));
            expect_same_verdict(context_probe(mode, byte, 0), "mode " + std::to_string(mode) +
                                                                  ", byte before " +
                                                                  std::to_string(b));
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// One compressed last meta-block of `mlen` bytes: the literal 'x', then the
// dictionary word (length, index) under `transform`.
Bytes dictionary_probe(unsigned length, std::uint32_t index, unsigned transform, std::size_t mlen) {
    namespace dict = wf::shell::brotli::dictionary;
    const auto copy = wf::test::brotli::copy_symbol(length);
    const std::uint32_t word_id = index | (transform << dict::size_bits_by_length[length]);
    // One byte out so far, so distances from 2 on name dictionary words.
    const auto dist = wf::test::brotli::distance_symbol(word_id + 2);
    StreamWriter w;
    w.put(0, 1);
    w.meta_block(mlen, true);
    w.put(0, 3).put(0, 2).put(0, 4).put(0, 2).put(0, 1).put(0, 1);
    w.simple_code(256, {'x'});
    w.simple_code(704, {wf::test::brotli::command_symbol(1, copy.code)});
    w.simple_code(64, {dist.code});
    w.put(copy.extra, copy.bits).put(dist.extra, dist.bits);
    return w.take();
}

TEST(BrotliDifferential, EveryTransformOnWordsOfEveryKind) {
    namespace dict = wf::shell::brotli::dictionary;
    // Per length, words that start with an ASCII lower-case letter, with a
    // two-byte and a three-byte UTF-8 character, and the last word.
    struct Word {
        unsigned length;
        std::uint32_t index;
    };
    std::vector<Word> words;
    for (unsigned length : {4u, 5u, 9u, 10u, 13u, 24u}) {
        const std::uint32_t count = std::uint32_t{1} << dict::size_bits_by_length[length];
        const auto first = [&](auto pred) {
            for (std::uint32_t i = 0; i < count; ++i) {
                if (pred(dict::data + dict::offsets_by_length[length] + i * length)) {
                    words.push_back({length, i});
                    return;
                }
            }
        };
        first([](const std::uint8_t* w) { return w[0] >= 'a' && w[0] <= 'z'; });
        first([](const std::uint8_t* w) { return w[0] >= 0xc0 && w[0] < 0xe0; });
        first([](const std::uint8_t* w) { return w[0] >= 0xe0; });
        // Ends in the middle of a character: upper-casing must stay inside the word.
        first([length](const std::uint8_t* w) { return w[length - 1] >= 0xc0; });
        words.push_back({length, count - 1});
    }
    for (const Word& word : words) {
        for (unsigned t = 0; t < 121; ++t) {
            const std::string what = "length " + std::to_string(word.length) + ", word " +
                                     std::to_string(word.index) + ", transform " +
                                     std::to_string(t);
            // The length is whatever the transform makes it: try them all;
            // libbrotli must take at least one.
            int accepted = 0;
            for (std::size_t mlen = 1; mlen <= 40; ++mlen) {
                const Bytes s = dictionary_probe(word.length, word.index, t, mlen);
                expect_same_verdict(s, what + ", length " + std::to_string(mlen));
                if (HasFatalFailure()) {
                    return;
                }
                accepted += reference_decode(s, 100).has_value() ? 1 : 0;
            }
            EXPECT_GE(accepted, 1) << what;
        }
    }
}

} // namespace

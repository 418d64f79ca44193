// The compiled-in table: its entries, the stored layout of an asset that
// Brotli cannot shrink, and streams that do not decode.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "shell/assets/asset_protocol.hpp"
#include "shell/assets/assets.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/core/definition.hpp"
#include "src/definition/assets.hpp"

namespace {

using wf::shell::AssetEntry;
using wf::shell::AssetTable;

// Checks asset tables from two sides: the compiled-in one for its exact keys, sizes and bit
// layout, and small hand-made ones for how a look-up treats sound and broken streams. A look-up
// decodes the stored Brotli stream of the entry under the key; when that fails it yields nothing,
// and the request handler goes on to /index.html or ends in a 500. The last part builds streams
// bit by bit and holds the table's reading of them against the general decoder. Keys match as
// written, so neither "/" nor "index.html" finds "/index.html".
TEST(AssetTable, HoldsExactlyTheTwoAssets) {
    auto entries = wf::generated::assets().iter();
    // Ends the test on any other count, because the next lines index both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "/assets/brand/logo-icon.png");
    EXPECT_EQ(entries[1].key, "/index.html");
    EXPECT_FALSE(wf::generated::assets().get("/"));
    EXPECT_FALSE(wf::generated::assets().get("index.html"));
    EXPECT_TRUE(wf::generated::assets().csp_hashes("/index.html").empty());
}

TEST(AssetTable, ImageIsStoredUncompressedInOneMetaBlock) {
    const AssetEntry& png = wf::generated::assets().iter()[0];
    auto image = wf::generated::assets().get(png.key);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), 623965u);
    // 623970 is 4 header bytes, the 623965 image bytes and 1 closing byte.
    ASSERT_EQ(png.stored.size(), 623970u);
    // Header: WBITS, ISLAST=0, MNIBBLES=5, MLEN-1, ISUNCOMPRESSED=1, padding.
    std::uint64_t header = 0;
    // Brotli fills each byte from its lowest bit, so joining the four bytes with the first one
    // lowest puts the header fields at rising bit positions. They take 1 + 1 + 2 + 20 + 1 = 25
    // bits, which leaves 7 bits of padding up to the byte where the image starts.
    for (int i = 0; i < 4; ++i) {
        header |= std::uint64_t{png.stored[i]} << (8 * i);
    }
    EXPECT_EQ(header & 1u, 0u);                   // WBITS = 16
    EXPECT_EQ((header >> 1) & 1u, 0u);            // not the last meta-block
    // The two-bit field holds the nibble count minus four. Four nibbles reach only 65536 bytes, so
    // this image needs a fifth.
    EXPECT_EQ((header >> 2) & 3u, 1u);            // five nibbles of length
    EXPECT_EQ((header >> 4) & 0xFFFFFu, 623964u); // MLEN - 1
    EXPECT_EQ((header >> 24) & 1u, 1u);           // uncompressed
    EXPECT_EQ(header >> 25, 0u);                  // padding
    // The image bytes unchanged, then an empty last meta-block.
    EXPECT_TRUE(std::equal(image->begin(), image->end(), png.stored.begin() + 4));
    // Both low bits are set: this is the last meta-block, and it is empty.
    EXPECT_EQ(png.stored.back(), 0x03);
}

TEST(AssetTable, StartPageIsCompressed) {
    const AssetEntry& page = wf::generated::assets().iter()[1];
    auto bytes = wf::generated::assets().get(page.key);
    ASSERT_TRUE(bytes);
    // Strictly smaller, so a page stored in uncompressed blocks, which adds header bytes, would
    // fail here.
    EXPECT_LT(page.stored.size(), bytes->size());
}

// The shell paints its windows in its default background until the first
// page paints: that must be the start page's own background, or the window
// flashes another colour before the page appears.
TEST(AssetTable, StartPageBackgroundIsTheShellsDefault) {
    auto bytes = wf::generated::assets().get("/index.html");
    ASSERT_TRUE(bytes);
    const std::string page(bytes->begin(), bytes->end());
    const auto body = page.find("body{");
    ASSERT_NE(body, std::string::npos);
    const std::string rule = page.substr(body, page.find('}', body) - body);
    const std::string property = "background:#";
    const auto at = rule.find(property);
    ASSERT_NE(at, std::string::npos) << rule;
    const std::string hex = rule.substr(at + property.size(), 6);
    ASSERT_EQ(hex.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << hex;
    auto channel = [&](int i) {
        return static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    };
    EXPECT_EQ((wf::shell::Rgba8{channel(0), channel(1), channel(2), 0xff}),
              wf::shell::default_background)
        << "the start page's background is #" << hex;
}

// A table whose streams are broken in different ways: each counts as absent,
// so the request falls through to the next candidate.
constexpr std::uint8_t good_index[] = {0x10, 0x00, 0x10, 'o', 'k', 0x03}; // "ok", stored
// The header promises two bytes (length minus one is 1, in the high half of the first byte), but
// only one follows and no last block closes the stream.
constexpr std::uint8_t truncated[] = {0x10, 0x00, 0x10, 'o'};
// The first byte alone already reads as a 4-bit window field and an empty last block, with padding
// that is not zero and four more bytes behind it.
constexpr std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff};
// A complete "ok" stream with one byte too many: a look-up must use up its whole input, not just
// reach a valid end.
constexpr std::uint8_t trailing[] = {0x10, 0x00, 0x10, 'o', 'k', 0x03, 0x00};

TEST(AssetTable, StreamsThatDoNotDecodeCountAsAbsent) {
    // Shows that the fallback stream itself decodes, so a failure further down points at the
    // broken entries.
    ASSERT_TRUE(wf::shell::brotli_decode(good_index));
    const std::array<AssetEntry, 4> entries{{
        {"/a.css", garbage},
        {"/b.css", truncated},
        {"/c.css", trailing},
        {"/index.html", good_index},
    }};
    AssetTable table(entries);
    for (const char* key : {"/a.css", "/b.css", "/c.css"}) {
        EXPECT_FALSE(table.get(key)) << key;
        auto r = wf::shell::answer_asset_request(table, std::string("wrenfold://localhost") + key,
                                                 {wf::shell::custom_scheme_origin, nullptr});
        EXPECT_EQ(r.status, 200) << key;
        EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "ok") << key;
        // The type follows the requested path, although the body came from /index.html.
        EXPECT_EQ(r.header("Content-Type"), "text/css") << key;
    }
}

// With the fallback broken too, nothing is left to serve. The message shows the path after
// percent-decoding and without its leading slash, so a%20b.css becomes "a b.css", and the origin
// header is present on the failure as well.
TEST(AssetTable, NoCandidateAnswers500) {
    const std::array<AssetEntry, 1> entries{{{"/index.html", garbage}}};
    AssetTable table(entries);
    auto r = wf::shell::answer_asset_request(table, "wrenfold://localhost/a%20b.css",
                                             {wf::shell::custom_scheme_origin, nullptr});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), wf::shell::custom_scheme_origin);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "asset not found: a b.css");
}

} // namespace

namespace {

// Builds streams of uncompressed meta-blocks bit by bit, with knobs for the
// ways a stream can stray from the packer's form.
struct StoredStream {
    std::vector<std::uint8_t> bytes;
    // Bits taken in the last byte, 0 to 7. Zero means the stream is at a byte boundary and the
    // next bit opens a new byte.
    int used = 0;

    // Appends the low n bits of value, lowest first, which is the order Brotli reads its fields
    // in.
    void put(std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            if (used == 0) {
                bytes.push_back(0);
            }
            bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << used);
            used = (used + 1) % 8;
        }
    }
    // Writes one uncompressed meta-block: not last, nibble count, length minus one, uncompressed
    // flag, padding, data. The data must not be empty, since its size minus one would wrap. After
    // put(0, 1), block("ok") and last() give 10 00 10 'o' 'k' 03, the same bytes as good_index.
    void block(const std::string& data, int nibbles = 4, std::uint32_t pad = 0) {
        put(0, 1);
        put(static_cast<std::uint32_t>(nibbles - 4), 2);
        put(static_cast<std::uint32_t>(data.size() - 1), nibbles * 4);
        put(1, 1);
        // The data must start on a byte boundary. A first block after a one-bit window field has
        // used 21 bits, so 3 are padded; at a boundary already, padding would add a whole stray
        // byte.
        if (used != 0) {
            put(pad, 8 - used);
        }
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    void last() { put(1, 1), put(1, 1); }
};

struct StoredCase {
    const char* what;
    std::vector<std::uint8_t> stream;
};

std::vector<StoredCase> stored_cases() {
    std::vector<StoredCase> cases;
    auto make = [&](const char* what, auto&& build) {
        StoredStream s;
        build(s);
        cases.push_back({what, s.bytes});
    };
    make("one block", [](StoredStream& s) { s.put(0, 1), s.block("hello"), s.last(); });
    make("two blocks",
         [](StoredStream& s) { s.put(0, 1), s.block("ab"), s.block("cd"), s.last(); });
    // Read from the lowest bit: 1, then 000 for the long form, then 2, which gives a window of 8 +
    // 2 = 10 bits.
    make("7-bit window field",
         [](StoredStream& s) { s.put(0b0100001, 7), s.block("x"), s.last(); });
    // Read from the lowest bit: 1, then 5, which gives a window of 17 + 5 = 22 bits.
    make("4-bit window field", [](StoredStream& s) { s.put(0b1011, 4), s.block("xyz"), s.last(); });
    make("large-window escape",
         [](StoredStream& s) { s.put(0b0010001, 7), s.block("x"), s.last(); });
    // A length of 2 fits in four nibbles, so the fifth one is zero and the length is not in its
    // shortest form.
    make("five nibbles, top nibble zero",
         [](StoredStream& s) { s.put(0, 1), s.block("ab", 5), s.last(); });
    make("padding bits not zero",
         [](StoredStream& s) { s.put(0, 1), s.block("ab", 4, 1), s.last(); });
    make("no last block", [](StoredStream& s) { s.put(0, 1), s.block("ab"); });
    // The closing block leaves two bits used, so these eight zero bits first fill its byte and
    // then spill into one extra byte.
    make("trailing byte",
         [](StoredStream& s) { s.put(0, 1), s.block("ab"), s.last(), s.put(0, 8); });
    make("empty stream", [](StoredStream& s) { s.put(0, 1), s.last(); });
    make("metadata block then data", [](StoredStream& s) {
        s.put(0, 1), s.put(0, 1), s.put(3, 2), s.put(0, 1), s.put(0, 2), s.put(0, 4);
        s.block("ab"), s.last();
    });
    return cases;
}

// The look-up reads stored streams itself; its verdict and bytes must be the
// general decoder's, whatever the stream.
TEST(AssetTable, StoredStreamsDecodeLikeTheGeneralDecoder) {
    for (const auto& c : stored_cases()) {
        const std::array<AssetEntry, 1> entries{{{"/x", c.stream}}};
        AssetTable table(entries);
        // The expected verdict comes from the decoder at run time, so a new case needs only a
        // stream and no stated outcome.
        auto expected = wf::shell::brotli_decode(c.stream);
        auto got = table.get("/x");
        EXPECT_EQ(got.has_value(), expected.has_value()) << c.what;
        // Bytes are compared only when both sides decoded; two refusals already agree.
        if (got && expected) {
            EXPECT_TRUE(*got == *expected) << c.what;
        }
    }
}

} // namespace

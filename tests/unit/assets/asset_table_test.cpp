// The compiled-in table: its entries, the stored layout of an asset that
// Brotli cannot shrink, and streams that do not decode.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "shell/asset_protocol.hpp"
#include "shell/assets.hpp"
#include "shell/origin.hpp"

namespace wf::generated {
const wf::shell::AssetTable& assets();
}

namespace {

using wf::shell::AssetEntry;
using wf::shell::AssetTable;

TEST(AssetTable, HoldsExactlyTheTwoAssets) {
    auto entries = wf::generated::assets().iter();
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
    ASSERT_EQ(png.stored.size(), 623970u);
    // Header: WBITS, ISLAST=0, MNIBBLES=5, MLEN-1, ISUNCOMPRESSED=1, padding.
    std::uint64_t header = 0;
    for (int i = 0; i < 4; ++i) {
        header |= std::uint64_t{png.stored[i]} << (8 * i);
    }
    EXPECT_EQ(header & 1u, 0u);                   // WBITS = 16
    EXPECT_EQ((header >> 1) & 1u, 0u);            // not the last meta-block
    EXPECT_EQ((header >> 2) & 3u, 1u);            // five nibbles of length
    EXPECT_EQ((header >> 4) & 0xFFFFFu, 623964u); // MLEN - 1
    EXPECT_EQ((header >> 24) & 1u, 1u);           // uncompressed
    EXPECT_EQ(header >> 25, 0u);                  // padding
    // The image bytes unchanged, then an empty last meta-block.
    EXPECT_TRUE(std::equal(image->begin(), image->end(), png.stored.begin() + 4));
    EXPECT_EQ(png.stored.back(), 0x03);
}

TEST(AssetTable, StartPageIsCompressed) {
    const AssetEntry& page = wf::generated::assets().iter()[1];
    auto bytes = wf::generated::assets().get(page.key);
    ASSERT_TRUE(bytes);
    EXPECT_LT(page.stored.size(), bytes->size());
}

// A table whose streams are broken in different ways: each counts as absent,
// so the request falls through to the next candidate.
constexpr std::uint8_t good_index[] = {0x10, 0x00, 0x10, 'o', 'k', 0x03}; // "ok", stored
constexpr std::uint8_t truncated[] = {0x10, 0x00, 0x10, 'o'};
constexpr std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff};
constexpr std::uint8_t trailing[] = {0x10, 0x00, 0x10, 'o', 'k', 0x03, 0x00};

TEST(AssetTable, StreamsThatDoNotDecodeCountAsAbsent) {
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
                                                 {wf::shell::app_origin, nullptr});
        EXPECT_EQ(r.status, 200) << key;
        EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "ok") << key;
        EXPECT_EQ(r.header("Content-Type"), "text/css") << key;
    }
}

TEST(AssetTable, NoCandidateAnswers500) {
    const std::array<AssetEntry, 1> entries{{{"/index.html", garbage}}};
    AssetTable table(entries);
    auto r = wf::shell::answer_asset_request(table, "wrenfold://localhost/a%20b.css",
                                             {wf::shell::app_origin, nullptr});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), wf::shell::app_origin);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "asset not found: a b.css");
}

} // namespace

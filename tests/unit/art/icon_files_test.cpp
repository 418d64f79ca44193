// The committed icon files: each PNG's shape, the band/card composition at
// every size, the .ico directory and its payloads, and the .icns container.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "png_file.hpp"

namespace wf::art::test {
namespace {

constexpr Rgb band{20, 22, 30};
constexpr Rgb card{250, 241, 226};

struct IconPng {
    const char* path;
    unsigned size;
};

const IconPng icon_pngs[] = {
    {"icons/png/icon-32.png", 32}, {"icons/png/icon-16.png", 16}, {"icons/png/icon-24.png", 24},
    {"icons/png/icon-48.png", 48}, {"icons/png/icon-64.png", 64}, {"icons/png/icon-256.png", 256},
    {"icons/32x32.png", 32},       {"icons/128x128.png", 128},    {"icons/128x128@2x.png", 256},
};

void PrintTo(const IconPng& icon, std::ostream* os) {
    *os << icon.path;
}

class IconPngTest : public ::testing::TestWithParam<IconPng> {};

TEST_P(IconPngTest, IsOpaqueRgbaWithOnlyCriticalChunks) {
    const Bytes png = read_file(source_path(GetParam().path));
    const Header h = header(png);
    EXPECT_EQ(h.width, GetParam().size);
    EXPECT_EQ(h.height, GetParam().size);
    EXPECT_EQ(h.bit_depth, 8);
    EXPECT_EQ(h.colour_type, 6);
    EXPECT_EQ(h.interlace, 0);

    std::vector<std::string> types;
    for (const Chunk& c : chunks(png)) {
        types.push_back(c.type);
        EXPECT_TRUE(c.crc_ok) << c.type;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

    const Image img = decode(png);
    unsigned transparent = 0;
    for (unsigned y = 0; y < img.height; ++y) {
        for (unsigned x = 0; x < img.width; ++x) {
            transparent += img.alpha(x, y) != 255;
        }
    }
    EXPECT_EQ(transparent, 0u);
}

// Every size shows the same composition: the card covers rows 58 to 197 of
// the 256 px master, scaled to whole rows (half rows round up). The outer
// columns carry no emblem or lettering, so whole rows are checked there.
TEST_P(IconPngTest, ShowsBandsAboveAndBelowTheCard) {
    const Image img = decode(read_file(source_path(GetParam().path)));
    const unsigned s = GetParam().size;
    const unsigned top = (58 * s * 2 + 256) / 512;     // first card row
    const unsigned bottom = (198 * s * 2 + 256) / 512; // first row below the card
    for (unsigned x : {0u, 1u, s - 2, s - 1}) {
        EXPECT_LE(distance(img.at(x, 0), band), 3) << "x " << x;
        EXPECT_LE(distance(img.at(x, top - 1), band), 3) << "x " << x;
        EXPECT_LE(distance(img.at(x, top), card), 3) << "x " << x;
        EXPECT_LE(distance(img.at(x, bottom - 1), card), 3) << "x " << x;
        EXPECT_LE(distance(img.at(x, bottom), band), 3) << "x " << x;
        EXPECT_LE(distance(img.at(x, s - 1), band), 3) << "x " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Icons, IconPngTest, ::testing::ValuesIn(icon_pngs), [](const auto& info) {
    std::string name = info.param.path;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
});

// At the master size the rows either side of each card edge are checked
// across the full width: bands are plain, the card edge is exactly at 58/198.
TEST(IconMaster, BandAndCardRowsAcrossTheWholeWidth) {
    const Image img = decode(read_file(source_path("icons/png/icon-256.png")));
    const struct {
        unsigned row;
        Rgb colour;
    } rows[] = {{20, band}, {57, band}, {58, card}, {197, card}, {198, band}, {230, band}};
    for (const auto& r : rows) {
        int worst = 0;
        for (unsigned x = 0; x < 256; ++x) {
            worst = std::max(worst, distance(img.at(x, r.row), r.colour));
        }
        EXPECT_LE(worst, 3) << "row " << r.row;
    }

    // The emblem and lettering put navy ink on the card.
    unsigned ink = 0;
    for (unsigned y = 58; y < 198; ++y) {
        for (unsigned x = 0; x < 256; ++x) {
            ink += distance(img.at(x, y), Rgb{24, 40, 72}) <= 40;
        }
    }
    EXPECT_GT(ink, 1000u);
}

TEST(IconCopies, ShareTheBytesOfTheSizedImages) {
    EXPECT_EQ(read_file(source_path("icons/32x32.png")),
              read_file(source_path("icons/png/icon-32.png")));
    EXPECT_EQ(read_file(source_path("icons/128x128@2x.png")),
              read_file(source_path("icons/png/icon-256.png")));
}

std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) |
           (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

TEST(IconIco, ListsTheSixPngImagesInOrderByteForByte) {
    const Bytes ico = read_file(source_path("icons/icon.ico"));
    ASSERT_GE(ico.size(), 6u + 6 * 16);
    EXPECT_EQ(le16(ico, 0), 0);
    EXPECT_EQ(le16(ico, 2), 1);
    ASSERT_EQ(le16(ico, 4), 6);

    // 32 comes first: it is the image the window icon is decoded from.
    const unsigned order[] = {32, 16, 24, 48, 64, 256};
    std::uint32_t expected_offset = 6 + 6 * 16;
    for (unsigned i = 0; i < 6; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const std::size_t e = 6 + 16 * i;
        const unsigned size = order[i];
        const unsigned stored = size == 256 ? 0 : size;
        EXPECT_EQ(ico[e], stored);
        EXPECT_EQ(ico[e + 1], stored);
        EXPECT_EQ(ico[e + 2], 0);        // colour count
        EXPECT_EQ(ico[e + 3], 0);        // reserved
        EXPECT_EQ(le16(ico, e + 4), 1);  // planes
        EXPECT_EQ(le16(ico, e + 6), 32); // bits per pixel
        const std::uint32_t bytes = le32(ico, e + 8);
        const std::uint32_t offset = le32(ico, e + 12);
        EXPECT_EQ(offset, expected_offset);
        ASSERT_LE(std::size_t{offset} + bytes, ico.size());
        const Bytes payload(ico.begin() + offset, ico.begin() + offset + bytes);
        EXPECT_EQ(payload,
                  read_file(source_path("icons/png/icon-" + std::to_string(size) + ".png")));
        expected_offset = offset + bytes;
    }
    EXPECT_EQ(expected_offset, ico.size());
}

TEST(IconIcns, IsAWholeIcnsContainer) {
    const Bytes icns = read_file(source_path("icons/icon.icns"));
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
    const std::uint32_t length = (std::uint32_t{icns[4]} << 24) | (std::uint32_t{icns[5]} << 16) |
                                 (std::uint32_t{icns[6]} << 8) | icns[7];
    EXPECT_EQ(length, icns.size());
}

} // namespace
} // namespace wf::art::test

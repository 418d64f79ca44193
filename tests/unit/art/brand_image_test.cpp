// The brand image is served from the asset table as stored bytes whose length
// is fixed, so its exact shape matters, not just that it looks right.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "png_file.hpp"

namespace wf::art::test {
namespace {

constexpr Rgb cream{250, 242, 230};
constexpr Rgb navy{24, 40, 72};

Bytes brand() {
    return read_file(source_path("web/assets/brand/logo-icon.png"));
}

TEST(BrandImage, HasTheExactFileShape) {
    const Bytes png = brand();
    EXPECT_EQ(png.size(), 623965u);

    const Header h = header(png);
    EXPECT_EQ(h.width, 537u);
    EXPECT_EQ(h.height, 714u);
    EXPECT_EQ(h.bit_depth, 8);
    EXPECT_EQ(h.colour_type, 6);
    EXPECT_EQ(h.interlace, 0);

    std::vector<std::string> types;
    for (const Chunk& c : chunks(png)) {
        types.push_back(c.type);
        EXPECT_TRUE(c.crc_ok) << c.type;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(BrandImage, IsNavyLineArtOnOpaqueCreamPaper) {
    const Image img = decode(brand());
    ASSERT_EQ(img.width, 537u);
    ASSERT_EQ(img.height, 714u);

    std::map<std::uint32_t, unsigned> histogram;
    unsigned transparent = 0;
    unsigned ink_left = 0;
    unsigned ink_right = 0;
    for (unsigned y = 0; y < img.height; ++y) {
        for (unsigned x = 0; x < img.width; ++x) {
            transparent += img.alpha(x, y) != 255;
            const Rgb c = img.at(x, y);
            ++histogram[(static_cast<std::uint32_t>(c.r) << 16) | (c.g << 8) | c.b];
            if (distance(c, navy) <= 40) {
                (x < img.width / 2 ? ink_left : ink_right) += 1;
            }
        }
    }
    EXPECT_EQ(transparent, 0u);

    // Paper grain spreads the ground over many nearby values; the commonest
    // one is still the ground colour or its immediate neighbour.
    const auto top = std::max_element(histogram.begin(), histogram.end(),
                                      [](auto& a, auto& b) { return a.second < b.second; });
    const Rgb mode{static_cast<int>(top->first >> 16), static_cast<int>((top->first >> 8) & 255),
                   static_cast<int>(top->first & 255)};
    EXPECT_LE(distance(mode, cream), 4) << mode.r << "," << mode.g << "," << mode.b;

    // A grain-free, pure-colour fill would leave a few colours only; the
    // texture is what keeps the file from shrinking under Brotli.
    EXPECT_GT(histogram.size(), 5000u);

    // Two quills side by side: ink in both halves, about 2 % of the picture.
    EXPECT_GT(ink_left, 2000u);
    EXPECT_GT(ink_right, 2000u);
}

// Everything under web/ is packed into the asset table, which must hold the
// start page and the brand image only: sources and renders stay elsewhere.
TEST(BrandImage, WebFolderHoldsOnlyTheTwoAssets) {
    const std::filesystem::path web = source_path("web");
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(web)) {
        if (e.is_regular_file()) {
            files.push_back(std::filesystem::relative(e.path(), web).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"assets/brand/logo-icon.png", "index.html"}));
}

} // namespace
} // namespace wf::art::test

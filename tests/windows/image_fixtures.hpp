// Small image files written by hand for the Windows tests, independent of
// any decoder: PNG (one stored zlib block) and ICO files holding PNGs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace wf::windows_test {

using Bytes = std::vector<std::uint8_t>;

// 3 x 2 pixels, each colour different, the last one half transparent.
inline const Bytes sample_rgba = {255, 0,  0,  255, 0,  255, 0,  255, 0,  0,  255, 255,
                                  10,  20, 30, 255, 40, 50,  60, 255, 70, 80, 90,  128};

inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void chunk(Bytes& png, const char* type, const Bytes& data) {
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put_be32(png, crc32(&png[start], png.size() - start));
}

// An RGBA PNG of `pixels` (rows of `width`), whose header may claim another
// size: the data is one stored (uncompressed) zlib block.
inline Bytes png_of(const Bytes& rgba, std::uint32_t width, std::uint32_t height,
                    std::uint32_t claimed_width = 0, std::uint32_t claimed_height = 0) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, claimed_width != 0 ? claimed_width : width);
    put_be32(ihdr, claimed_height != 0 ? claimed_height : height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA
    chunk(png, "IHDR", ihdr);
    Bytes raw;
    for (std::uint32_t row = 0; row < height; ++row) {
        raw.push_back(0); // no filter
        const auto begin = rgba.begin() + static_cast<std::ptrdiff_t>(row * width * 4);
        raw.insert(raw.end(), begin, begin + static_cast<std::ptrdiff_t>(width * 4));
    }
    Bytes z = {0x78, 0x01, 0x01}; // final stored block
    const auto len = static_cast<std::uint16_t>(raw.size());
    z.insert(z.end(), {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                       static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)});
    z.insert(z.end(), raw.begin(), raw.end());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

// An icon file holding each PNG as one entry, in this order.
inline Bytes ico_of(const std::vector<std::pair<std::uint8_t, Bytes>>& entries) {
    Bytes ico = {0, 0, 1, 0, static_cast<std::uint8_t>(entries.size()), 0};
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            ico.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const auto& [side, png] : entries) {
        ico.insert(ico.end(), {side, side, 0, 0});
        le(1, 2);  // planes
        le(32, 2); // bits a pixel
        le(static_cast<std::uint32_t>(png.size()), 4);
        le(offset, 4);
        offset += static_cast<std::uint32_t>(png.size());
    }
    for (const auto& entry : entries)
        ico.insert(ico.end(), entry.second.begin(), entry.second.end());
    return ico;
}

} // namespace wf::windows_test

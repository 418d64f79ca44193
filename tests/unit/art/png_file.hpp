// Reading the committed artwork: raw bytes, PNG chunk structure (parsed here,
// independently of libpng, so the checks see exactly what is in the file) and
// pixels (decoded with libpng).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace wf::art::test {

using Bytes = std::vector<std::uint8_t>;

// WF_SOURCE_DIR joined with a path relative to the repository root.
std::filesystem::path source_path(const std::string& relative);

Bytes read_file(const std::filesystem::path& path);

struct Chunk {
    std::string type;
    Bytes data;
    bool crc_ok;
};

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    int interlace = 0;
};

// The chunk list of a PNG file; empty when the signature is wrong or a chunk
// runs past the end of the data.
std::vector<Chunk> chunks(const Bytes& png);

Header header(const Bytes& png);

struct Rgb {
    int r, g, b;
};

struct Image {
    unsigned width = 0;
    unsigned height = 0;
    Bytes rgba; // rows top to bottom, R, G, B, A

    Rgb at(unsigned x, unsigned y) const {
        const std::size_t i = (std::size_t{y} * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    std::uint8_t alpha(unsigned x, unsigned y) const {
        return rgba[(std::size_t{y} * width + x) * 4 + 3];
    }
};

// Decodes a PNG held in memory to 8-bit RGBA; throws on a damaged image.
Image decode(const std::uint8_t* data, std::size_t size);
inline Image decode(const Bytes& png) {
    return decode(png.data(), png.size());
}

// Largest per-channel difference.
int distance(Rgb a, Rgb b);

} // namespace wf::art::test

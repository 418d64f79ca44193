/*
 * Turns PNG files from the source tree into values the art tests can compare. A path from
 * source_path goes to read_file, and the bytes then take one of two routes: chunks and header walk
 * the container by hand, while decode hands them to libpng for pixels. The routes report bad input
 * differently: the hand parser returns an empty or zeroed result, while the file and libpng steps
 * throw.
 */
#include "png_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <png.h>
#include <zlib.h>

namespace wf::art::test {

namespace {

std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (static_cast<std::uint32_t>(b[at]) << 24) |
           (static_cast<std::uint32_t>(b[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}

} // namespace

std::filesystem::path source_path(const std::string& relative) {
    const char* root = std::getenv("WF_SOURCE_DIR");
    if (!root) {
        throw std::runtime_error("WF_SOURCE_DIR is not set");
    }
    return std::filesystem::path(root) / relative;
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Chunk> chunks(const Bytes& png) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin())) {
        return {};
    }
    std::vector<Chunk> out;
    std::size_t at = 8;
    while (at < png.size()) {
        // A chunk takes at least 12 bytes, four each for length, type and CRC, so an IEND without
        // data just fits. The walk runs to the last byte instead of stopping at IEND, so a few
        // stray bytes at the end empty the whole list.
        if (png.size() - at < 12) {
            return {};
        }
        const std::uint32_t length = be32(png, at);
        // Subtracting on the right avoids at + 12 + length, which could wrap where size_t has 32
        // bits.
        if (length > png.size() - at - 12) {
            return {};
        }
        Chunk c;
        c.type.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        c.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        // The CRC covers type and data but not the length field, hence the start at + 4 and the
        // length + 4.
        const uLong crc = crc32(0L, png.data() + at + 4, static_cast<uInt>(length + 4));
        c.crc_ok = crc == be32(png, at + 8 + length);
        out.push_back(std::move(c));
        at += 12 + length;
    }
    return out;
}

Header header(const Bytes& png) {
    const auto list = chunks(png);
    if (list.empty() || list.front().type != "IHDR" || list.front().data.size() != 13) {
        return {};
    }
    const Bytes& d = list.front().data;
    return {be32(d, 0), be32(d, 4), d[8], d[9], d[12]};
}

Image decode(const std::uint8_t* data, std::size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        throw std::runtime_error(std::string("libpng: ") + image.message);
    }
    image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 asks for tightly packed rows, the layout Image::at and Image::alpha index into.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        const std::string msg = image.message;
        png_image_free(&image);
        throw std::runtime_error("libpng: " + msg);
    }
    return out;
}

int distance(Rgb a, Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

} // namespace wf::art::test

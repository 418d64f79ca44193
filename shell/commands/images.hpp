// Images that pages hand to the shell (for icons): decoded once into RGBA and
// kept as a resource of the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/backend/backend.hpp"
#include "shell/commands/state.hpp"

namespace wf::shell::cmd {

// Encoded images bigger than this are refused unread.
inline constexpr std::size_t max_image_file_bytes = std::size_t{16} * 1024 * 1024;

struct Image final : Resource {
    static constexpr std::string_view kind_name = "image";
    explicit Image(RgbaImage p) : pixels(std::move(p)) {}
    std::string_view kind() const override { return kind_name; }
    std::size_t bytes() const override { return pixels.rgba.size(); }
    RgbaImage pixels;
};

// By the leading bytes; nothing for formats the shell does not decode.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);

// Refuses an image whose header claims more than the limits (every entry of
// an icon), before any decoder allocates for it: some decoders read the
// whole image before they tell its size. A header that cannot be read is
// left to the decoder, which says what is wrong with it.
Status check_claimed_size(ImageFormat format, std::span<const std::uint8_t> bytes,
                          const ImageLimits& limits);

// Sizes within the limits and pixels that fill them exactly.
Status check_image(const RgbaImage& image, const ImageLimits& limits);

// True when `path` (absolute, canonical) lies inside `folder` (canonical),
// and is not the folder itself.
bool inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace wf::shell::cmd

// Area "image": images pages create from pixels, encoded bytes or a file of
// the application's own folders.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "shell/commands/base64.hpp"
#include "shell/commands/handlers.hpp"
#include "shell/commands/images.hpp"
#include "shell/commands/paths.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell::cmd {

namespace fs = std::filesystem;

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
    auto starts = [&](std::initializer_list<std::uint8_t> magic) {
        return bytes.size() >= magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
        return ImageFormat::png;
    }
    if (starts({0xFF, 0xD8, 0xFF})) {
        return ImageFormat::jpeg;
    }
    if (starts({0x00, 0x00, 0x01, 0x00})) {
        return ImageFormat::ico;
    }
    return std::nullopt;
}

namespace {

std::uint64_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint64_t{b[at]} << 8) | b[at + 1];
}
std::uint64_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (be16(b, at) << 16) | be16(b, at + 2);
}
std::uint64_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint64_t{b[at + 1]} << 8) | b[at];
}
std::uint64_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return (le16(b, at + 2) << 16) | le16(b, at);
}

// The IHDR chunk comes first in every PNG.
Status check_png(std::span<const std::uint8_t> b, const ImageLimits& limits) {
    static constexpr std::uint8_t ihdr[] = {'I', 'H', 'D', 'R'};
    if (b.size() < 24 || !std::equal(std::begin(ihdr), std::end(ihdr), b.begin() + 12)) {
        return ok();
    }
    return check_image_size(be32(b, 16), be32(b, 20), limits);
}

// The first start-of-frame segment, found by walking the segments.
Status check_jpeg(std::span<const std::uint8_t> b, const ImageLimits& limits) {
    std::size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no length
            at += 2;
            continue;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && at + 9 <= b.size()) {
            return check_image_size(be16(b, at + 7), be16(b, at + 5), limits);
        }
        if (marker == 0xDA) { // image data: no frame header came first
            break;
        }
        at += 2 + static_cast<std::size_t>(be16(b, at + 2));
    }
    return ok();
}

// Each entry holds a PNG or a BMP without its file header, whose height
// counts the mask's rows too.
Status check_ico(std::span<const std::uint8_t> b, const ImageLimits& limits) {
    if (b.size() < 6) {
        return ok();
    }
    const std::uint64_t count = le16(b, 4);
    for (std::uint64_t i = 0; i < count && 6 + 16 * (i + 1) <= b.size(); ++i) {
        const std::size_t entry = static_cast<std::size_t>(6 + 16 * i);
        const std::uint64_t offset = le32(b, entry + 12);
        if (offset >= b.size()) {
            continue;
        }
        const auto image = b.subspan(static_cast<std::size_t>(offset));
        Status status = ok();
        if (sniff_image_format(image) == ImageFormat::png) {
            status = check_png(image, limits);
        } else if (image.size() >= 12) {
            const auto width = static_cast<std::int32_t>(le32(image, 4));
            const auto height = static_cast<std::int32_t>(le32(image, 8));
            status = check_image_size(
                static_cast<std::uint64_t>(std::abs(std::int64_t{width})),
                static_cast<std::uint64_t>(std::abs(std::int64_t{height})) / 2, limits);
        }
        if (!status) {
            return status;
        }
    }
    return ok();
}

} // namespace

Status check_claimed_size(ImageFormat format, std::span<const std::uint8_t> bytes,
                          const ImageLimits& limits) {
    switch (format) {
    case ImageFormat::png:
        return check_png(bytes, limits);
    case ImageFormat::jpeg:
        return check_jpeg(bytes, limits);
    case ImageFormat::ico:
        return check_ico(bytes, limits);
    }
    return ok();
}

Status check_image(const RgbaImage& image, const ImageLimits& limits) {
    if (image.width == 0 || image.height == 0) {
        return Error{"the image has no pixels"};
    }
    if (auto size = check_image_size(image.width, image.height, limits); !size) {
        return size;
    }
    if (image.rgba.size() != std::uint64_t{image.width} * image.height * 4) {
        return Error{"the pixel data does not match the size: expected " +
                     std::to_string(std::uint64_t{image.width} * image.height * 4) +
                     " bytes (4 a pixel), got " + std::to_string(image.rgba.size())};
    }
    return ok();
}

bool inside_folder(const fs::path& path, const fs::path& folder) {
    fs::path rel = path.lexically_relative(folder);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

namespace {

Result<json> keep(Context& c, RgbaImage pixels) {
    if (auto status = check_image(pixels, ImageLimits{}); !status) {
        return status.error();
    }
    std::lock_guard lock(c.state->mutex);
    auto id =
        c.state->resources.add(c.call.caller.webview, std::make_shared<Image>(std::move(pixels)));
    if (!id) {
        return id.error();
    }
    return json(*id);
}

Result<json> decode(Context& c, std::span<const std::uint8_t> bytes) {
    auto format = sniff_image_format(bytes);
    if (!format) {
        return Error{"unsupported image format: PNG, JPEG and ICO images are accepted"};
    }
    if (auto claimed = check_claimed_size(*format, bytes, ImageLimits{}); !claimed) {
        return claimed.error();
    }
    auto image = c.core.backend->decode_image(*format, bytes, ImageLimits{});
    if (!image) {
        return image.error();
    }
    return keep(c, std::move(*image));
}

// A page may open images only inside the application's own folders: letting
// page input pick any file of the user would turn this command into a way
// of reading the machine's files.
Result<fs::path> allowed_image_path(const Context& c, std::string_view requested) {
    fs::path p = paths::from_utf8(requested);
    if (!p.is_absolute()) {
        return Error{"the image path must be absolute"};
    }
    const fs::path lexical = p.lexically_normal();
    std::vector<fs::path> folders;
    for (auto which : {paths::BaseDir::config, paths::BaseDir::data, paths::BaseDir::local_data,
                       paths::BaseDir::cache, paths::BaseDir::log, paths::BaseDir::resource}) {
        if (auto folder =
                paths::base_dir(*c.core.backend, which, c.core.definition.identity.identifier)) {
            folders.push_back(folder->lexically_normal());
        }
    }
    const Error outside{"image:from_path reads only files inside the application's own folders "
                        "(configuration, data, local data, cache, log, resources)"};
    // Lexically first, so nothing outside is even looked at; then again once
    // symbolic links are resolved, so a link cannot lead out.
    if (std::none_of(folders.begin(), folders.end(),
                     [&](const fs::path& f) { return inside_folder(lexical, f); })) {
        return outside;
    }
    std::error_code ec;
    fs::path real = fs::canonical(lexical, ec);
    if (ec) {
        return Error{"cannot open the image file: " + ec.message()};
    }
    bool inside = std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) {
        std::error_code fec;
        fs::path real_folder = fs::canonical(f, fec);
        return !fec && inside_folder(real, real_folder);
    });
    if (!inside) {
        return outside;
    }
    return real;
}

Result<std::vector<std::uint8_t>> read_image_file(const fs::path& path) {
    std::error_code ec;
    // Only a regular file: a FIFO or device would block the main thread.
    if (!fs::is_regular_file(path, ec)) {
        return Error{"the image path does not name a regular file"};
    }
    auto size = fs::file_size(path, ec);
    if (ec) {
        return Error{"cannot read the image file: " + ec.message()};
    }
    if (size > max_image_file_bytes) {
        return Error{"the image file is too large (at most " +
                     std::to_string(max_image_file_bytes >> 20) + " MiB)"};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error{"cannot open the image file"};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        return Error{"cannot read the image file"};
    }
    return bytes;
}

Result<std::shared_ptr<Image>> image_arg(Context& c) {
    auto rid = c.args.integer("rid", 1, max_id);
    if (!rid) {
        return rid.error();
    }
    std::lock_guard lock(c.state->mutex);
    return c.state->resources.get<Image>(*rid, c.call.caller.webview);
}

} // namespace

void add_image_commands(HandlerTable& table) {
    table["image:new"] = [](Context& c) -> Result<json> {
        const ImageLimits limits;
        auto width = c.args.integer("width", 1, limits.max_side);
        if (!width) {
            return width.error();
        }
        auto height = c.args.integer("height", 1, limits.max_side);
        if (!height) {
            return height.error();
        }
        if (*width * *height > limits.max_pixels) {
            return Error{"the image is too large (at most " + std::to_string(limits.max_pixels) +
                         " pixels)"};
        }
        auto rgba = c.args.bytes("rgba", static_cast<std::size_t>(limits.max_pixels * 4));
        if (!rgba) {
            return rgba.error();
        }
        return keep(c, RgbaImage{static_cast<std::uint32_t>(*width),
                                 static_cast<std::uint32_t>(*height), std::move(*rgba)});
    };
    table["image:from_bytes"] = [](Context& c) -> Result<json> {
        auto bytes = c.args.bytes("bytes", max_image_file_bytes);
        if (!bytes) {
            return bytes.error();
        }
        return decode(c, *bytes);
    };
    table["image:from_path"] = [](Context& c) -> Result<json> {
        auto requested = c.args.path("path");
        if (!requested) {
            return requested.error();
        }
        auto path = allowed_image_path(c, *requested);
        if (!path) {
            return path.error();
        }
        auto bytes = read_image_file(*path);
        if (!bytes) {
            return bytes.error();
        }
        return decode(c, *bytes);
    };
    table["image:rgba"] = [](Context& c) -> Result<json> {
        auto image = image_arg(c);
        if (!image) {
            return image.error();
        }
        // Base64, which the page script turns back into bytes: as a list of
        // numbers a 1024 x 1024 image was a 15 MB answer that took the host
        // about 200 MiB and 300 ms to build.
        return json(encode_base64((*image)->pixels.rgba));
    };
    table["image:size"] = [](Context& c) -> Result<json> {
        auto image = image_arg(c);
        if (!image) {
            return image.error();
        }
        return json{{"width", (*image)->pixels.width}, {"height", (*image)->pixels.height}};
    };
}

} // namespace wf::shell::cmd

// Area "image": images pages create from pixels, encoded bytes or a file of
// the application's own folders.
#include <algorithm>
#include <fstream>
#include <system_error>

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

Status check_image(const RgbaImage& image, const ImageLimits& limits) {
    if (image.width == 0 || image.height == 0) {
        return Error{"the image has no pixels"};
    }
    if (image.width > limits.max_side || image.height > limits.max_side ||
        std::uint64_t{image.width} * image.height > limits.max_pixels) {
        return Error{"the image is too large: " + std::to_string(image.width) + " x " +
                     std::to_string(image.height) + " pixels (at most " +
                     std::to_string(limits.max_pixels) + " pixels, " +
                     std::to_string(limits.max_side) + " a side)"};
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
        return json((*image)->pixels.rgba);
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

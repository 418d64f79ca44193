#include "shell/commands/args.hpp"

#include "shell/commands/base64.hpp"

#include <cmath>

namespace wf::shell::cmd {
namespace {

std::string quoted(std::string_view name) {
    return "\"" + std::string(name) + "\"";
}

Error missing(std::string_view name) {
    return Error{"missing argument " + quoted(name)};
}

Error wrong(std::string_view name, std::string_view expected) {
    return Error{"argument " + quoted(name) + " must be " + std::string(expected)};
}

// A JSON number as a whole number when it is one, exactly.
std::optional<std::uint64_t> whole(const json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        return v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
    }
    if (value.is_number_float()) {
        double v = value.get<double>();
        // 2^64 is the first double above the range; comparing first keeps the
        // conversion defined.
        if (!std::isfinite(v) || v < 0 || v >= 18446744073709551616.0 || std::trunc(v) != v) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

} // namespace

const json* Args::find(std::string_view name) const {
    if (!args_.is_object()) {
        return nullptr;
    }
    auto it = args_.find(name);
    if (it == args_.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

Result<std::optional<std::string>> Args::optional_string(std::string_view name,
                                                         std::size_t max_bytes) const {
    const json* value = find(name);
    if (value == nullptr) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return wrong(name, "a string");
    }
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > max_bytes) {
        return wrong(name, "at most " + std::to_string(max_bytes) + " bytes long");
    }
    return std::optional<std::string>(text);
}

Result<std::string> Args::string(std::string_view name, std::size_t max_bytes) const {
    auto value = optional_string(name, max_bytes);
    if (!value) {
        return value.error();
    }
    if (!*value) {
        return missing(name);
    }
    return std::move(**value);
}

Status check_path(std::string_view what, std::string_view value) {
    if (value.empty()) {
        return Error{std::string(what) + " must not be empty"};
    }
    if (value.size() > max_path_bytes) {
        return Error{std::string(what) + " must be at most " + std::to_string(max_path_bytes) +
                     " bytes long"};
    }
    if (value.find('\0') != std::string_view::npos) {
        return Error{std::string(what) + " must not contain a NUL byte"};
    }
    return ok();
}

Result<std::optional<std::string>> Args::optional_path(std::string_view name) const {
    auto value = optional_string(name, max_path_bytes);
    if (!value) {
        return value.error();
    }
    if (*value) {
        if (auto status = check_path("argument " + quoted(name), **value); !status) {
            return status.error();
        }
    }
    return value;
}

Result<std::string> Args::path(std::string_view name) const {
    auto value = optional_path(name);
    if (!value) {
        return value.error();
    }
    if (!*value) {
        return missing(name);
    }
    return std::move(**value);
}

Result<std::vector<std::string>> Args::path_list(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) {
        return missing(name);
    }
    if (!value->is_array()) {
        return wrong(name, "a list of strings");
    }
    if (value->size() > max_path_list) {
        return wrong(name, "a list of at most " + std::to_string(max_path_list) + " paths");
    }
    std::vector<std::string> out;
    out.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
        const json& item = (*value)[i];
        const std::string what = "argument " + quoted(name) + " item " + std::to_string(i);
        if (!item.is_string()) {
            return Error{what + " must be a string"};
        }
        const auto& text = item.get_ref<const std::string&>();
        if (auto status = check_path(what, text); !status) {
            return status.error();
        }
        out.push_back(text);
    }
    return out;
}

Result<std::vector<std::string>> Args::optional_string_list(std::string_view name,
                                                            std::size_t max_items,
                                                            std::size_t max_bytes) const {
    const json* value = find(name);
    if (value == nullptr) {
        return std::vector<std::string>();
    }
    if (!value->is_array()) {
        return wrong(name, "a list of strings");
    }
    if (value->size() > max_items) {
        return wrong(name, "a list of at most " + std::to_string(max_items) + " strings");
    }
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const json& item : *value) {
        if (!item.is_string()) {
            return wrong(name, "a list of strings");
        }
        const auto& text = item.get_ref<const std::string&>();
        if (text.size() > max_bytes) {
            return wrong(name, "a list of strings of at most " + std::to_string(max_bytes) +
                                   " bytes each");
        }
        out.push_back(text);
    }
    return out;
}

Result<std::uint64_t> Args::integer(std::string_view name, std::uint64_t min,
                                    std::uint64_t max) const {
    const json* value = find(name);
    if (value == nullptr) {
        return missing(name);
    }
    auto v = whole(*value);
    if (!v || *v < min || *v > max) {
        return wrong(name,
                     "a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return *v;
}

Result<double> Args::number(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) {
        return missing(name);
    }
    if (!value->is_number() || !std::isfinite(value->get<double>())) {
        return wrong(name, "a finite number");
    }
    return value->get<double>();
}

Result<bool> Args::boolean(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) {
        return missing(name);
    }
    if (!value->is_boolean()) {
        return wrong(name, "true or false");
    }
    return value->get<bool>();
}

Result<std::vector<std::uint8_t>> Args::bytes(std::string_view name, std::size_t max_size) const {
    const json* value = find(name);
    if (value == nullptr) {
        return missing(name);
    }
    if (value->is_string()) {
        auto decoded = decode_base64(value->get_ref<const std::string&>(), max_size);
        if (!decoded) {
            return wrong(name, "base64 text of at most " + std::to_string(max_size) + " bytes");
        }
        return std::move(*decoded);
    }
    if (!value->is_array()) {
        return wrong(name, "base64 text or a list of byte values");
    }
    if (value->size() > max_size) {
        return wrong(name, "at most " + std::to_string(max_size) + " bytes");
    }
    std::vector<std::uint8_t> out;
    out.reserve(value->size());
    for (const json& item : *value) {
        auto v = whole(item);
        if (!v || *v > 255) {
            return wrong(name, "a list of whole numbers from 0 to 255");
        }
        out.push_back(static_cast<std::uint8_t>(*v));
    }
    return out;
}

Result<std::string> Args::label(std::string_view fallback) const {
    auto value = optional_string("label", max_label_bytes);
    if (!value) {
        return value.error();
    }
    if (!*value) {
        return std::string(fallback);
    }
    if ((*value)->empty()) {
        return wrong("label", "a non-empty string");
    }
    return std::move(**value);
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

bool all_strings_utf8(const json& value) {
    switch (value.type()) {
    case json::value_t::string:
        return valid_utf8(std::string_view(value.get_ref<const std::string&>()));
    case json::value_t::array:
        for (const json& item : value) {
            if (!all_strings_utf8(item)) {
                return false;
            }
        }
        return true;
    case json::value_t::object:
        for (const auto& [key, item] : value.items()) {
            if (!valid_utf8(std::string_view(key)) || !all_strings_utf8(item)) {
                return false;
            }
        }
        return true;
    default:
        return true;
    }
}

} // namespace wf::shell::cmd

// Reading the arguments of page commands. Pages send whatever JSON they like;
// every reader here answers a named error instead of throwing, so a malformed
// request can never take the host down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace wf::shell::cmd {

using json = nlohmann::json;

// Generous for any real path (Windows' long-path limit), small enough that
// path arithmetic on page input stays cheap.
inline constexpr std::size_t max_path_bytes = 32767;
inline constexpr std::size_t max_path_list = 256;
inline constexpr std::size_t max_label_bytes = 256;

// Page-provided numbers that name things (resource and listener ids) stay
// within the integers a script can hold exactly.
inline constexpr std::uint64_t max_id = (std::uint64_t{1} << 53) - 1;

class Args {
  public:
    // `args` must outlive the reader; the bridge always hands an object.
    explicit Args(const json& args) : args_(args) {}

    // The value, or nothing when absent or null (a script's undefined and
    // null mean the same here).
    const json* find(std::string_view name) const;

    Result<std::string> string(std::string_view name, std::size_t max_bytes) const;
    Result<std::optional<std::string>> optional_string(std::string_view name,
                                                       std::size_t max_bytes) const;
    // A non-empty string without NUL bytes: the operating system would cut the
    // path at the first NUL and act on a different one.
    Result<std::string> path(std::string_view name) const;
    Result<std::optional<std::string>> optional_path(std::string_view name) const;
    Result<std::vector<std::string>> path_list(std::string_view name) const;
    // Strings of at most `max_bytes` each, at most `max_items` of them; an
    // empty list when absent.
    Result<std::vector<std::string>>
    optional_string_list(std::string_view name, std::size_t max_items, std::size_t max_bytes) const;
    // A whole number in [min, max]. 3.0 counts as 3; 3.5, -0.5, 1e300 do not.
    Result<std::uint64_t> integer(std::string_view name, std::uint64_t min,
                                  std::uint64_t max) const;
    Result<double> number(std::string_view name) const; // finite
    Result<bool> boolean(std::string_view name) const;
    // At most `max_size` bytes: base64 text (the compact form, see base64.hpp),
    // or a list of whole numbers 0..255.
    Result<std::vector<std::uint8_t>> bytes(std::string_view name, std::size_t max_size) const;
    // The window or web view a command is about: the named one, or the caller's.
    Result<std::string> label(std::string_view fallback) const;

  private:
    const json& args_;
};

// Checks a single value the way Args::path does; `what` names it in errors.
Status check_path(std::string_view what, std::string_view value);

bool valid_utf8(std::string_view text);

// True when every string in the value, keys included, is valid UTF-8: the
// answer has to serialise as JSON.
bool all_strings_utf8(const json& value);

} // namespace wf::shell::cmd

// Path arithmetic for the path page commands. Purely lexical unless stated:
// nothing here touches the file system. Paths are UTF-8 strings in and out,
// in the host system's own syntax.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/backend/backend.hpp"

namespace wf::shell::paths {

std::filesystem::path from_utf8(std::string_view text);
// Fails on a path that is not valid UTF-8 (possible for system folders on
// POSIX), which a page could not be sent anyway.
Result<std::string> to_utf8(const std::filesystem::path& path);

// Collapses "." and "..", doubled separators; keeps one trailing separator.
// "a/.." gives ".".
std::string normalize(std::string_view path);
// Concatenates, then normalises: an absolute later part does not restart the
// path ("a" + "/b" is "a/b").
std::string join(std::span<const std::string> parts);
// From `cwd` (absolute), each absolute part restarting the path; normalised,
// with no trailing separator.
std::string resolve(std::span<const std::string> parts, const std::filesystem::path& cwd);
// Trailing separators are ignored: dirname("/a/b/") is "/a"; "a" gives ".",
// a root gives itself.
std::string dirname(std::string_view path);
// The last component, trailing separators ignored; empty for a root. A given
// suffix is cut off unless it is the whole name.
std::string basename(std::string_view path, std::optional<std::string_view> suffix = {});
// From the last "." of the last component, "" when there is none or the name
// only starts with one (".bashrc").
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

// Appends a page-given relative path to `base` so that the result cannot
// leave it: absolute paths, root names and ".." climbing above `base` are
// refused rather than followed.
Result<std::filesystem::path> below(const std::filesystem::path& base, std::string_view relative);

// The folders a page can ask for by name.
enum class BaseDir { config, data, local_data, cache, log, home, temp, resource };

std::optional<BaseDir> parse_base_dir(std::string_view id);
std::string_view base_dir_names(); // for error messages

// The folder a base-directory id stands for. The application's own folders
// (config, data, local data, cache, log) are the user's folders of that kind
// joined with the application identifier, the log folder with a further
// "logs"; home, temp and resource are the plain folders.
Result<std::filesystem::path> base_dir(const Backend& backend, BaseDir which,
                                       std::string_view identifier);

} // namespace wf::shell::paths

// The names downloads are saved under. A suggested name comes from the page
// (a link's download attribute) or from the server (Content-Disposition), so
// it is input: it may name another folder, a hidden file, nothing at all, or
// carry characters that make a file list lie about what it holds.
//
// Usage:
//   auto name = claim_download_name(suggested, [&](const std::string& name) {
//       return create_exclusively(folder / name); // true: made; false: exists
//   });
//
// A taken name is never reused or overwritten: the next free one is
// "name (1).ext", "name (2).ext" and so on, as Chromium (and so WebView2)
// numbers them, before a compression suffix's inner extension too
// ("logs (1).tar.gz").
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wf::shell {

// Room for the longest number's " (NNNN)" within a file system's 255 bytes.
inline constexpr std::size_t max_download_name_bytes = 240;
// Numbers tried after the plain name before giving up.
inline constexpr unsigned max_download_number = 9999;

// The suggested name made safe for a file of the download folder: its last
// path component ('/' and '\\' both separate), control characters, bytes
// that are not UTF-8 and direction overrides each replaced by '_', leading
// dots and spaces and trailing spaces dropped, at most
// max_download_name_bytes (cut at a character, the extension kept), and
// "download" when nothing is left.
std::string clean_download_name(std::string_view suggested);

// The n-th name to try for a clean name: the name itself for 0, then
// "stem (n).ext".
std::string numbered_download_name(std::string_view clean, unsigned n);

// Tries the clean name, then its numbered forms, until `claim` makes one. It
// answers true when it has made the file, false when the name is taken, an
// error when it cannot make a file there at all (that error is returned).
Result<std::string>
claim_download_name(std::string_view suggested,
                    const std::function<Result<bool>(const std::string& name)>& claim);

} // namespace wf::shell

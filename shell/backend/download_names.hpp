// The names downloads are saved under. A suggested name comes from the page
// (a link's download attribute) or from the server (Content-Disposition), so
// it is input: it may name another folder, a hidden file, nothing at all, or
// carry characters that make a file list lie about what it holds.
//
// Usage:
//   auto name = claim_download_name(suggested, DownloadFolder{
//       [&] { return names_in(folder); },      // what the folder holds now
//       [&](const std::string& name) {          // true: made; false: exists
//           return create_exclusively(folder / name);
//       }});
//
// A taken name is never reused or overwritten: the next free one is
// "name (1).ext", "name (2).ext" and so on, as Chromium (and so WebView2)
// numbers them, before a compression suffix's inner extension too
// ("logs (1).tar.gz"). The folder is read once and the free number picked
// from what it holds: trying the numbers one by one cost a file system call
// each on the main loop, ten thousand for a name a page had saved that often.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace wf::shell {

// Room for the longest number's " (NNNN)" within a file system's 255 bytes.
inline constexpr std::size_t max_download_name_bytes = 240;
// Free names tried that turned out taken when made (another program saving
// into the folder meanwhile) before giving up.
inline constexpr unsigned max_download_claims = 8;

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

// The folder a download is saved in, as the search for a free name sees it.
struct DownloadFolder {
    // The names of everything the folder holds now, files or not.
    std::function<Result<std::vector<std::string>>()> names;
    // Makes the file exclusively: true when made, false when the name is
    // taken, an error when no file can be made there at all.
    std::function<Result<bool>(const std::string& name)> create;
};

// The clean name, or the lowest of its numbered forms that the folder does
// not hold, made with `create`. A name found taken when made (the folder
// changed since it was read) moves on to the next free one, at most
// max_download_claims times. An error of the folder is returned as it is.
Result<std::string> claim_download_name(std::string_view suggested, const DownloadFolder& folder);

} // namespace wf::shell

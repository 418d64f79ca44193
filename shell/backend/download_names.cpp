#include "shell/backend/download_names.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace wf::shell {
namespace {

// Characters a file name must not carry: controls (C0, DEL, C1), and the
// marks that reorder how a name is shown ("report\u202Etxt.exe" reads as
// "reportexe.txt").
bool unwanted(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Where the extension starts (the dot), or npos. Compression suffixes keep a
// short inner extension with them, so numbers go before ".tar.gz".
std::size_t extension_at(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return std::string_view::npos;
    }
    static constexpr std::array<std::string_view, 9> compressions{"gz",  "bz", "bz2",  "xz", "z",
                                                                  "zst", "lz", "lzma", "lzo"};
    const std::string_view last = name.substr(dot + 1);
    for (std::string_view c : compressions) {
        if (last.size() != c.size() ||
            !std::equal(last.begin(), last.end(), c.begin(),
                        [](char a, char b) { return ascii_lower(a) == b; })) {
            continue;
        }
        const std::size_t inner = name.rfind('.', dot - 1);
        if (inner != std::string_view::npos && inner != 0 && dot - inner - 1 >= 1 &&
            dot - inner - 1 <= 4) {
            return inner;
        }
    }
    return dot;
}

// The longest prefix of `s` of at most `bytes` bytes that ends at a
// character boundary (s is well-formed UTF-8 here).
std::string_view cut(std::string_view s, std::size_t bytes) {
    if (s.size() <= bytes) {
        return s;
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
        --end;
    }
    return s.substr(0, end);
}

} // namespace

std::string clean_download_name(std::string_view suggested) {
    if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name;
    name.reserve(suggested.size());
    for (std::size_t at = 0; at < suggested.size();) {
        const std::size_t start = at;
        const std::optional<char32_t> c = next_code_point(suggested, at);
        if (!c) {
            ++at; // a byte that is no UTF-8
            name += '_';
        } else if (unwanted(*c)) {
            name += '_';
        } else {
            name.append(suggested.substr(start, at - start));
        }
    }
    // No hidden files, and none that a listing shows with a blank in front.
    const std::size_t first = name.find_first_not_of(". ");
    name.erase(0, first == std::string::npos ? name.size() : first);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.empty()) {
        return "download";
    }
    if (name.size() > max_download_name_bytes) {
        const std::size_t ext = extension_at(name);
        // An extension that long is no extension: the name is cut as a whole.
        if (ext != std::string::npos && name.size() - ext <= 32) {
            const std::string extension = name.substr(ext);
            name = std::string(cut(std::string_view(name).substr(0, ext),
                                   max_download_name_bytes - extension.size())) +
                   extension;
        } else {
            name = std::string(cut(name, max_download_name_bytes));
        }
    }
    return name;
}

std::string numbered_download_name(std::string_view clean, unsigned n) {
    if (n == 0) {
        return std::string(clean);
    }
    const std::size_t ext = extension_at(clean);
    const std::string_view stem = clean.substr(0, ext);
    const std::string_view extension =
        ext == std::string_view::npos ? std::string_view{} : clean.substr(ext);
    return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

namespace {

// n when `entry` is numbered_download_name(clean, n) for some n, else none.
// Only the form we write counts: "report (01).txt" holds no number.
std::optional<unsigned> number_of(std::string_view entry, std::string_view clean) {
    if (entry == clean) {
        return 0U;
    }
    const std::size_t ext = extension_at(clean);
    const std::string_view stem = clean.substr(0, ext);
    const std::string_view extension =
        ext == std::string_view::npos ? std::string_view{} : clean.substr(ext);
    if (entry.size() < stem.size() + extension.size() + 4 || !entry.starts_with(stem) ||
        !entry.ends_with(extension)) {
        return std::nullopt;
    }
    std::string_view middle =
        entry.substr(stem.size(), entry.size() - stem.size() - extension.size());
    if (!middle.starts_with(" (") || !middle.ends_with(")")) {
        return std::nullopt;
    }
    middle = middle.substr(2, middle.size() - 3);
    // Past nine digits no folder could hold every number below.
    if (middle.empty() || middle.size() > 9 || middle[0] == '0') {
        return std::nullopt;
    }
    unsigned n = 0;
    for (char c : middle) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

} // namespace

Result<std::string> claim_download_name(std::string_view suggested, const DownloadFolder& folder) {
    const std::string clean = clean_download_name(suggested);
    Result<std::vector<std::string>> entries = folder.names();
    if (!entries) {
        return entries.error();
    }
    std::set<unsigned> taken;
    for (const auto& entry : *entries) {
        if (auto n = number_of(entry, clean)) {
            taken.insert(*n);
        }
    }
    unsigned n = 0;
    for (unsigned claims = 0; claims < max_download_claims; ++claims) {
        while (taken.contains(n)) {
            ++n;
        }
        std::string name = numbered_download_name(clean, n);
        Result<bool> made = folder.create(name);
        if (!made) {
            return made.error();
        }
        if (*made) {
            return name;
        }
        taken.insert(n);
    }
    return Error{"no free name for the download \"" + clean + "\": each of " +
                 std::to_string(max_download_claims) +
                 " free names was taken before it could be made"};
}

} // namespace wf::shell

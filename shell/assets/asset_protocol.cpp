#include "shell/assets/asset_protocol.hpp"

#include <array>

#include "url/url.hpp"

namespace wf::shell {
namespace {

// Replaces each maximal invalid UTF-8 subsequence with U+FFFD, following the
// usual "substitution of maximal subparts" practice.
std::string utf8_lossy(std::string_view s) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            if (j >= s.size()) {
                break;
            }
            unsigned char cc = byte(j);
            unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
            if (cc < l || cc > h) {
                break;
            }
        }
        if (j - i == need + 1) {
            out.append(s.substr(i, need + 1));
        } else {
            out += replacement;
        }
        i = j;
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

constexpr ExtensionType extension_types[] = {
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"bin", "application/octet-stream"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
};

struct Signature {
    std::string_view magic;
    std::string_view type;
};

// File signatures that decide the type before the extension does.
constexpr Signature signatures[] = {
    {"\x89PNG\r\n\x1a\n", "image/png"}, {"GIF87a", "image/gif"},      {"GIF89a", "image/gif"},
    {"\xFF\xD8\xFF", "image/jpeg"},     {"%PDF-", "application/pdf"},
};

} // namespace

std::string_view HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k == name) {
            return v;
        }
    }
    return {};
}

std::string asset_request_path(std::string_view url, std::string_view origin) {
    url = url.substr(0, url.find_first_of("?#"));
    std::string_view path;
    // Only the origin itself counts: "wrenfold://localhost.example/x" is elsewhere.
    if (url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/')) {
        path = url.substr(origin.size());
    }
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    std::string decoded = utf8_lossy(url::percent_decode(path));
    if (decoded.empty()) {
        return "index.html";
    }
    if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    return decoded;
}

std::string asset_key(std::string_view candidate) {
    std::string key;
    std::size_t start = 0;
    while (start <= candidate.size()) {
        std::size_t end = candidate.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = candidate.size();
        }
        std::string_view segment = candidate.substr(start, end - start);
        if (!segment.empty() && segment != ".") {
            key += '/';
            key += segment;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::string_view asset_content_type(std::string_view path, const std::vector<std::uint8_t>& bytes) {
    if (!ends_with(path, ".svg")) {
        std::string_view head(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        for (const auto& sig : signatures) {
            if (head.starts_with(sig.magic)) {
                return sig.type;
            }
        }
    }
    auto dot = path.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    for (const auto& entry : extension_types) {
        if (entry.extension == extension) {
            return entry.type;
        }
    }
    return "text/html";
}

std::string html_csp(std::string_view policy, const std::vector<std::string_view>& hashes,
                     bool adjust) {
    if (!adjust || hashes.empty()) {
        return std::string(policy);
    }
    std::string out;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) {
            end = policy.size();
        }
        std::string directive(policy.substr(start, end - start));
        const auto first = directive.find_first_not_of(" \t");
        if (first != std::string::npos && directive.compare(first, 11, "script-src ") == 0) {
            for (auto hash : hashes) {
                directive += " ";
                directive += hash;
            }
        }
        out += directive;
        if (end < policy.size()) {
            out += ";";
        }
        start = end + 1;
    }
    return out;
}

HttpResponse answer_asset_request(const AssetTable& table, std::string_view url,
                                  const AssetRequestOptions& options) {
    const std::string path = asset_request_path(url, options.origin);
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};

    HttpResponse response;
    auto add_common_headers = [&] {
        if (options.extra_headers != nullptr) {
            for (const auto& [name, value] : *options.extra_headers) {
                response.headers.emplace_back(name, value);
            }
        }
        response.headers.emplace_back("Access-Control-Allow-Origin", std::string(options.origin));
    };
    for (const auto& candidate : candidates) {
        auto bytes = table.get(asset_key(candidate));
        if (!bytes) {
            continue;
        }
        response.status = 200;
        add_common_headers();
        const std::string_view type = asset_content_type(path, *bytes);
        response.headers.emplace_back("Content-Type", std::string(type));
        const std::string key = asset_key(candidate);
        if (options.csp != nullptr && key.ends_with(".html")) {
            response.headers.emplace_back(
                "Content-Security-Policy",
                html_csp(*options.csp, table.csp_hashes(key), options.adjust_csp));
        }
        response.body = std::move(*bytes);
        return response;
    }
    response.status = 500;
    add_common_headers();
    response.headers.emplace_back("Content-Type", "text/plain");
    const std::string message = "asset not found: " + path;
    response.body.assign(message.begin(), message.end());
    return response;
}

} // namespace wf::shell

// How the window shell answers a request of the web view to the app-local
// origin from the asset table. Portable: the backends only carry the answer to
// their engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets/assets.hpp"
#include "shell/backend/host.hpp"

namespace wf::shell {

struct AssetRequestOptions {
    std::string_view origin; // the app-local origin, e.g. "wrenfold://localhost"
    // Extra response headers configured by the security settings (none here).
    const std::map<std::string, std::string>* extra_headers = nullptr;
    // The content security policy of HTML assets; none when null.
    const std::string* csp = nullptr;
    // Whether the page's hashes may be added to the policy's script-src.
    bool adjust_csp = true;
};

// The policy an HTML asset goes out with: `policy`, with `hashes` added to its
// script-src directive when there is one and adjusting is allowed.
std::string html_csp(std::string_view policy, const std::vector<std::string_view>& hashes,
                     bool adjust);

// Answers a request for `url` (the full request address).
HttpResponse answer_asset_request(const AssetTable& table, std::string_view url,
                                  const AssetRequestOptions& options);

// The request path after cutting query and fragment, leaving the origin,
// dropping one trailing "/", decoding percent escapes (invalid UTF-8 becomes
// U+FFFD) and resolving the empty path to "index.html".
std::string asset_request_path(std::string_view url, std::string_view origin);

// The asset key for one look-up candidate: split at "/" and "\", drop empty
// and "." segments, keep "..", join behind one leading "/".
std::string asset_key(std::string_view candidate);

// The content type for the asset's bytes and the requested path.
std::string_view asset_content_type(std::string_view path, const std::vector<std::uint8_t>& bytes);

} // namespace wf::shell

/*
 * Looks up an asset by its exact key with a binary search, which needs the entries sorted by key,
 * and decompresses it afresh on each get.
 */
#include "shell/assets.hpp"

#include <algorithm>

namespace wf::shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    // lower_bound gives the first key not less than the one sought, so only the equality test
    // tells a hit from a neighbour.
    if (it == entries_.end() || it->key != key) {
        return nullptr;
    }
    return &*it;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return brotli_decode(entry->stored);
}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view /*html_key*/) const {
    // Per-page hashes are not carried: every page gets the global list only.
    return {global_hashes_.begin(), global_hashes_.end()};
}

} // namespace wf::shell

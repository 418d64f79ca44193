// The asset table: compiled-in content, each entry one complete Brotli stream.
// Built at build time by tools/assetpack; read-only for the whole process, so it
// may be consulted from any thread without a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wf::shell {

struct AssetEntry {
    std::string_view key; // "/"-separated with a leading "/"; compared byte for byte
    std::span<const std::uint8_t> stored;
};

class AssetTable {
  public:
    // Entries must be sorted by key (the packer emits them so).
    constexpr AssetTable(std::span<const AssetEntry> entries,
                         std::span<const std::string_view> global_hashes = {})
        : entries_(entries), global_hashes_(global_hashes) {}

    // Called once when the run starts; compiled-in tables need no preparation.
    void setup() const {}

    // The asset's bytes, decompressed anew on every call into a buffer sized up
    // front to the stored length. Nothing when the key is absent or its stream
    // does not decode.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    // Every key with its stored, still compressed bytes, in the table's order.
    std::span<const AssetEntry> iter() const { return entries_; }

    // Content-security hashes for every page followed by those for this page.
    std::vector<std::string_view> csp_hashes(std::string_view html_key) const;

  private:
    const AssetEntry* find(std::string_view key) const;

    std::span<const AssetEntry> entries_;
    std::span<const std::string_view> global_hashes_;
};

// Decodes one complete Brotli stream. Nothing on a corrupt or truncated stream
// or on trailing bytes after the stream's end.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored);

} // namespace wf::shell

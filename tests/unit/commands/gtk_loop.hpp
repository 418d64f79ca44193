// What the tests on a live GTK window share: compressing a page for the
// asset table, and serving the main loop until something has happened.
#pragma once

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wf::shell::test {

// The asset table holds pages Brotli-compressed, as the build packs them.
inline std::vector<std::uint8_t> brotli(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Serves the loop until `done` holds: at most `limit` and 20000 turns.
template <class Pred>
bool spin_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = false;
    for (int turn = 0; turn < 20000 && std::chrono::steady_clock::now() < deadline; ++turn) {
        if (done()) {
            ok = true;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok || done();
}

} // namespace wf::shell::test

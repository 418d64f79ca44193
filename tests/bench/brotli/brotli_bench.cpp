// Our decoder against libbrotli on the two assets as the asset packer stores
// them: the start page compressed at the highest quality, the PNG as a stored
// stream (one uncompressed meta-block). A larger text shows the decoder's
// throughput on compressed data of asset size.
#include "shell/assets/assets.hpp"
#include "shell/assets/brotli/decoder.hpp"
#include "tests/unit/brotli/stream_writer.hpp"

#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& relative) {
    std::ifstream in(std::string(WF_SOURCE_DIR) + "/" + relative, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) {
        std::abort();
    }
    return data;
}

Bytes compress(const Bytes& data, int quality) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    Bytes out(size);
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               data.data(), &size, out.data())) {
        std::abort();
    }
    out.resize(size);
    return out;
}

// The asset packer's form for data that does not shrink.
Bytes stored(const Bytes& data) {
    wf::test::brotli::StreamWriter w;
    w.put(0, 1);
    w.meta_block(data.size(), false, true);
    w.bytes(data);
    w.put(1, 1).put(1, 1);
    return w.take();
}

// libbrotli the way the Linux build's asset look-up drives it: the look-up's
// own function.
std::optional<Bytes> libbrotli_decode(std::span<const std::uint8_t> in) {
    return wf::shell::brotli_decode(in);
}

struct Case {
    Bytes plain;
    Bytes stream;
};

const Case& start_page() {
    static const Case c = [] {
        Bytes page = read_file("web/index.html");
        return Case{page, compress(page, 11)};
    }();
    return c;
}

const Case& png() {
    static const Case c = [] {
        Bytes image = read_file("web/assets/brand/logo-icon.png");
        return Case{image, stored(image)};
    }();
    return c;
}

// The start page repeated with variations up to about 300 KB of text.
const Case& large_text() {
    static const Case c = [] {
        const Bytes page = read_file("web/index.html");
        Bytes text;
        for (unsigned i = 0; text.size() < 300'000; ++i) {
            const std::string line = "<li id=\"item-" + std::to_string(i * 7919 % 100'003) +
                                     "\">Starting the launcher, step " + std::to_string(i) +
                                     " of the set-up</li>\r\n";
            text.insert(text.end(), line.begin(), line.end());
            if (i % 50 == 0) {
                text.insert(text.end(), page.begin(), page.end());
            }
        }
        return Case{text, compress(text, 11)};
    }();
    return c;
}

template <typename Decode>
void run(benchmark::State& state, const Case& c, Decode decode) {
    if (decode(c.stream) != c.plain) {
        state.SkipWithError("decoded bytes differ from the input");
        return;
    }
    for (auto _ : state) {
        auto out = decode(c.stream);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.plain.size()));
}

void ours(benchmark::State& state, const Case& (*which)()) {
    run(state, which(),
        [](std::span<const std::uint8_t> s) { return wf::shell::brotli::decode(s); });
}

void libbrotli(benchmark::State& state, const Case& (*which)()) {
    run(state, which(), libbrotli_decode);
}

BENCHMARK_CAPTURE(ours, start_page, start_page);
BENCHMARK_CAPTURE(libbrotli, start_page, start_page);
BENCHMARK_CAPTURE(ours, png_stored, png);
BENCHMARK_CAPTURE(libbrotli, png_stored, png);
BENCHMARK_CAPTURE(ours, text_300k_q11, large_text);
BENCHMARK_CAPTURE(libbrotli, text_300k_q11, large_text);

} // namespace

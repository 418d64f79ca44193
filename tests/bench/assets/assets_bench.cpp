// Looking up the brand image (a stored Brotli stream: a copy through the
// decoder) against a plain copy of the same bytes. Report the ratio.
#include <benchmark/benchmark.h>

#include <vector>

#include "shell/assets/assets.hpp"
#include "src/definition/assets.hpp"

namespace {

constexpr const char* logo = "/assets/brand/logo-icon.png";

void LookUpLogo(benchmark::State& state) {
    const auto& table = wf::generated::assets();
    for (auto _ : state) {
        auto bytes = table.get(logo);
        benchmark::DoNotOptimize(bytes->data());
    }
}

void PlainCopyOfLogo(benchmark::State& state) {
    const std::vector<std::uint8_t> source = *wf::generated::assets().get(logo);
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(source.begin(), source.end());
        benchmark::DoNotOptimize(copy.data());
    }
}

void LookUpStartPage(benchmark::State& state) {
    const auto& table = wf::generated::assets();
    for (auto _ : state) {
        auto bytes = table.get("/index.html");
        benchmark::DoNotOptimize(bytes->data());
    }
}

BENCHMARK(PlainCopyOfLogo);
BENCHMARK(LookUpLogo);
BENCHMARK(LookUpStartPage);

} // namespace

BENCHMARK_MAIN();

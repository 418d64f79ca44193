// Parse cost of the URLs the launcher and its pages deal with.
#include "url/url.hpp"

#include <benchmark/benchmark.h>

namespace {

void parse_absolute(benchmark::State& state, const char* input) {
    for (auto _ : state) {
        auto r = wf::url::parse(input);
        benchmark::DoNotOptimize(r);
    }
}

// The base is parsed once, before the loop, so the timing covers only resolving the input against
// it.
void parse_relative(benchmark::State& state, const char* input) {
    const auto base = wf::url::parse("http://127.0.0.1:5000/app/page/index.html?x=1");
    for (auto _ : state) {
        auto r = wf::url::parse(input, *base);
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK_CAPTURE(parse_absolute, server_address, "http://127.0.0.1:5000");
BENCHMARK_CAPTURE(parse_absolute, page, "https://example.com/app/page/index.html?q=1&r=two#top");
BENCHMARK_CAPTURE(parse_absolute, ipv6, "http://[2001:db8::1]:8080/");
// The space, the UTF-8 é and the quotes all need percent-encoding, unlike the other inputs.
BENCHMARK_CAPTURE(parse_absolute, encoded, "https://example.com/a b/\xc3\xa9t\xc3\xa9?q=\"x\"");
// Climbs out of /app/page/, giving /app/assets/brand/logo-icon.png.
BENCHMARK_CAPTURE(parse_relative, asset, "../assets/brand/logo-icon.png");
// Keeps the base's path and replaces x=1 with page=2.
BENCHMARK_CAPTURE(parse_relative, query, "?page=2");

} // namespace

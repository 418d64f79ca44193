// What one page-request check costs next to the bare ordered-map look-up it
// is built around. Compare BM_Check with BM_MapFind (same key, same size map).
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "shell/acl/acl.hpp"
#include "src/definition/permissions.hpp"

namespace {

using namespace wf::shell::acl;

// Resolves the compiled-in permissions on the first call and keeps them for later ones; the
// benchmarks call this before their timed loops, so the building stays out of the figures.
const Resolved& tables() {
    static const Resolved t = wf::launcher::build_permissions().value();
    return t;
}

const std::string key = "window:title";

void BM_Check(benchmark::State& state) {
    const Resolved& t = tables();
    const Request request{key, "main", "main", "wrenfold://localhost/index.html", true};
    for (auto _ : state) {
        Decision d = decide(t, request);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_Check);

// Same key and window as BM_Check, but the request comes from a remote address with the last flag
// false, while the one capability covers local pages only.
void BM_CheckRefusedRemote(benchmark::State& state) {
    const Resolved& t = tables();
    const Request request{key, "main", "main", "http://127.0.0.1:5000/", false};
    for (auto _ : state) {
        Decision d = decide(t, request);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_CheckRefusedRemote);

void BM_MapFind(benchmark::State& state) {
    std::map<std::string, int> m;
    int i = 0;
    // Takes over only the keys, so the map matches the permission table in size but carries no
    // grants.
    for (const auto& [k, grants] : tables().permissions) {
        m.emplace(k, i++);
    }
    const std::string probe = key;
    for (auto _ : state) {
        auto it = m.find(probe);
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_MapFind);

} // namespace

BENCHMARK_MAIN();

#!/usr/bin/env bash
# Output throughput through the facility's drained pipes, as a fraction of the
# same child writing to /dev/null (1.0 = the pipes cost the child nothing).
# Usage: throughput.sh BUILD_DIR [REPETITIONS]
set -euo pipefail
bench=$(find "${1:?build folder}" -name wf_process_bench -type f -perm -u+x | head -n1)
[ -n "$bench" ] || { echo "wf_process_bench not built (configure with -DWF_BUILD_BENCH=ON)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter='released|devnull' --benchmark_repetitions="${2:-7}" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out"
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"].split("/")[1]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
for child in ("raw", "logging"):
    piped, null = runs[child + "_released"], runs[child + "_devnull"]
    print(f"{child:8} wall: pipes {piped['real_time']:8.0f} ms, /dev/null {null['real_time']:8.0f} ms,"
          f" ratio {null['real_time'] / piped['real_time']:.2f} | child CPU: pipes"
          f" {piped['child_cpu_s']:.2f} s, /dev/null {null['child_cpu_s']:.2f} s,"
          f" ratio {null['child_cpu_s'] / piped['child_cpu_s']:.2f}")
PY

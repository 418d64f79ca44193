#!/usr/bin/env bash
# Output throughput through the facility's drained pipes, as a fraction of the
# same child writing into plain pipes read by `cat >/dev/null` (the baseline:
# 1.0 = our readers cost the child what any pipe reader does; above 1.0 they
# cost less). Writing to /dev/null copies nothing at all and is shown only for
# reference.
# Usage: throughput.sh BUILD_DIR [REPETITIONS]
set -euo pipefail
bench=$(find "${1:?build folder}" -name wf_process_bench -type f -perm -u+x | head -n1)
[ -n "$bench" ] || { echo "wf_process_bench not built (configure with -DWF_BUILD_BENCH=ON)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter='released|cat|devnull' --benchmark_repetitions="${2:-7}" \
  --benchmark_enable_random_interleaving=true --benchmark_format=json >"$out"
/usr/bin/python3 - "$out" <<'PY'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"].split("/")[1], []).append(b)

def figure(name, key):
    values = [b[key] for b in runs[name]]
    return statistics.median(values), min(values), max(values)

for child in ("raw", "logging"):
    for key, label in (("real_time", "wall ms"), ("child_cpu_s", "child CPU s")):
        ours, cat, null = (figure(f"{child}_{sink}", key) for sink in ("released", "cat", "devnull"))
        print(f"{child:8} {label:11}: ours {ours[0]:8.2f} [{ours[1]:.2f}-{ours[2]:.2f}],"
              f" cat {cat[0]:8.2f} [{cat[1]:.2f}-{cat[2]:.2f}], /dev/null {null[0]:8.2f}"
              f" | ratio to cat {cat[0] / ours[0]:.2f}")
PY

#!/usr/bin/env bash
# Builds the alignment benchmarks in Release mode and prints their figures,
# followed by Python's difflib on the same matcher pairs in the same run.
# Usage: bench/alignment/run_bench.sh [build-dir]   (default: build/release-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release-bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_alignment -j2 >/dev/null

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
"$build/bench/alignment/bench_alignment" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_out="$report" --benchmark_out_format=json >/dev/null 2>&1

python3 - "$report" "$root/tests/alignment/matcher_vectors.jsonl" <<'PY'
import difflib, json, statistics, sys, time, timeit

report, vectors = sys.argv[1], sys.argv[2]
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
wall, cpu = {}, {}
for run in json.load(open(report))["benchmarks"]:
    if run.get("aggregate_name") == "median":
        wall[run["run_name"]] = run["real_time"] * scale[run["time_unit"]]
        cpu[run["run_name"]] = run["cpu_time"] * scale[run["time_unit"]]

print("alignment benchmarks (median of 3, Release build)      wall          cpu")
for name in wall:
    print(f"  {name:<40} {wall[name] * 1e6:10.1f} us {cpu[name] * 1e6:10.1f} us")

pairs = [json.loads(line) for line in open(vectors, encoding="utf-8")]
def all_pairs():
    for p in pairs:
        difflib.SequenceMatcher(None, p["a"], p["b"], autojunk=False).get_matching_blocks()
python_wall = statistics.median(timeit.repeat(all_pairs, number=1, repeat=3))
python_cpu = statistics.median(timeit.repeat(all_pairs, number=1, repeat=3, timer=time.process_time))
name = "BM_MatchingBlocksReferencePairs"
print(f"sequence matcher on {len(pairs)} reference pairs (median of 3)   wall          cpu")
print(f"  C++ matching_blocks                      {wall[name] * 1e3:10.2f} ms {cpu[name] * 1e3:10.2f} ms")
print(f"  Python difflib (autojunk=False)          {python_wall * 1e3:10.2f} ms {python_cpu * 1e3:10.2f} ms")
print(f"  speed-up (target: at least 20 x)         {python_wall / wall[name]:10.1f} x  {python_cpu / cpu[name]:10.1f} x")
PY

#!/usr/bin/env bash
# Builds the alignment benchmarks in Release mode and prints their figures,
# followed by Python's difflib on the same matcher pairs in the same run.
# Usage: bench/alignment/run_bench.sh [build-dir]   (default: build-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_alignment -j2 >/dev/null

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
"$build/bench/alignment/bench_alignment" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_out="$report" --benchmark_out_format=json >/dev/null

python3 - "$report" "$root/tests/alignment/matcher_vectors.jsonl" <<'PY'
import difflib, json, statistics, sys, timeit

report, vectors = sys.argv[1], sys.argv[2]
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
figures = {}
for run in json.load(open(report))["benchmarks"]:
    if run.get("aggregate_name") == "median":
        figures[run["run_name"]] = run["real_time"] * scale[run["time_unit"]]

print("alignment benchmarks (median of 3, Release build)")
for name, seconds in figures.items():
    print(f"  {name:<40} {seconds * 1e6:12.1f} us")

pairs = [json.loads(line) for line in open(vectors, encoding="utf-8")]
def all_pairs():
    for p in pairs:
        difflib.SequenceMatcher(None, p["a"], p["b"], autojunk=False).get_matching_blocks()
python_seconds = statistics.median(timeit.repeat(all_pairs, number=1, repeat=3))
ours = figures["BM_MatchingBlocksReferencePairs"]
print(f"sequence matcher on {len(pairs)} reference pairs:")
print(f"  C++ matching_blocks                        {ours * 1e3:10.2f} ms")
print(f"  Python difflib (autojunk=False), median   {python_seconds * 1e3:10.2f} ms")
print(f"  speed-up                                   {python_seconds / ours:10.1f} x (target: at least 20 x)")
PY

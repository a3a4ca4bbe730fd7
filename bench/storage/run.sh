#!/usr/bin/env bash
# Builds the atomic-write benchmark in Release mode and prints the cost of
# one save with and without the syncs that make it durable, per size.
# Usage: bench/storage/run.sh [build-dir]   (default: build/release-bench)
# KELVO_BENCH_DIR=<folder> measures the disk that holds <folder>; the
# default is the system's temporary folder, which may be memory (tmpfs),
# where a sync costs nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release-bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_atomic_write -j2 >/dev/null

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
"$build/bench/storage/bench_atomic_write" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_out="$report" --benchmark_out_format=json >/dev/null 2>&1

folder="${KELVO_BENCH_DIR:-${TMPDIR:-/tmp}}"
python3 - "$report" "$folder" <<'PY'
import json, subprocess, sys

report, folder = sys.argv[1], sys.argv[2]
fs = subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True, text=True).stdout.strip()
median = {}
for run in json.load(open(report))["benchmarks"]:
    if run.get("aggregate_name") == "median":
        median[run["run_name"]] = run["real_time"]  # microseconds
print(f"one save through the atomic write, median of 3, in {folder} ({fs})")
print(f"  {'size':>8} {'durable':>12} {'without sync':>14} {'cost of the syncs':>19}")
for size, label in ((4 << 10, "4 KB"), (256 << 10, "256 KB"), (4 << 20, "4 MB")):
    durable = median.get(f"BM_DurableSave/{size}/real_time")
    unsynced = median.get(f"BM_UnsyncedSave/{size}/real_time")
    if durable is None or unsynced is None:
        continue
    print(f"  {label:>8} {durable:9.0f} us {unsynced:11.0f} us {durable - unsynced:16.0f} us")
PY

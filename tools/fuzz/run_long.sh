#!/usr/bin/env bash
# A long fuzzing run of one or every target of tests/fuzz, on a working
# corpus kept in build/fuzz/work/<target>/ between runs. Afterwards the new
# inputs that add coverage are merged (minimised) into the seed corpus
# tests/fuzz/corpus/<target>/, and every crashing input is copied to
# tests/fuzz/regressions/<target>/, which scripts/fuzz.sh runs on every
# test run: fix the fault, add a test for it, and commit both files.
# Usage: tools/fuzz/run_long.sh [seconds-per-target] [target...]   (default 600, all)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-600}"
shift || true
build="$root/build/fuzz"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVO_FUZZ=ON -DKELVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for corpus in "$root"/tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi
for name in "${targets[@]}"; do
  fuzzer="$build/tests/fuzz/fuzz_$name"
  work="$build/work/$name"
  crashes="$build/crashes/$name"
  mkdir -p "$work" "$crashes" "$root/tests/fuzz/regressions/$name"
  echo "== $name: $seconds s"
  "$fuzzer" "$work" "$root/tests/fuzz/corpus/$name" -max_total_time="$seconds" -max_len=262144 \
    -rss_limit_mb=2048 -timeout=10 -fork=1 -ignore_crashes=1 -artifact_prefix="$crashes/" \
    -print_final_stats=1 2>&1 | tail -n 5 || true
  "$fuzzer" -merge=1 "$root/tests/fuzz/corpus/$name" "$work" 2>&1 | tail -n 1 || true
  for crash in "$crashes"/*; do
    [[ -f "$crash" ]] || continue
    cp "$crash" "$root/tests/fuzz/regressions/$name/"
    echo "   kept $(basename "$crash") in tests/fuzz/regressions/$name/"
  done
done

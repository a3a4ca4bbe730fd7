#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (ASan and UBSan) in
# build/fuzz, runs every input kept in tests/fuzz/regressions/<target>/ once,
# then fuzzes each target for a bounded time on its seed corpus
# tests/fuzz/corpus/<target>/. New inputs go to a scratch folder, never into
# the repository; a crash fails the script and its input is printed.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 5)
# For long runs that grow the corpus: tools/fuzz/run_long.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-5}"
build="$root/build/fuzz"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVO_FUZZ=ON -DKELVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# libFuzzer ends a timed run without the targets' exit handlers: whatever a
# target keeps in the temporary folder goes with the scratch folder.
export TMPDIR="$scratch"
status=0
for corpus in "$root"/tests/fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  fuzzer="$build/tests/fuzz/fuzz_$name"
  [[ -x "$fuzzer" ]] || { echo "fuzz: no target for corpus $name" >&2; status=1; continue; }
  regressions="$root/tests/fuzz/regressions/$name"
  if compgen -G "$regressions/*" >/dev/null; then
    if ! "$fuzzer" "$regressions"/* >"$scratch/$name.regressions.log" 2>&1; then
      echo "fuzz: $name fails on a kept regression input" >&2
      tail -n 40 "$scratch/$name.regressions.log" >&2
      status=1
      continue
    fi
  fi
  mkdir -p "$scratch/$name"
  if "$fuzzer" "$scratch/$name" "$corpus" -max_total_time="$seconds" -runs=2000000 -max_len=262144 \
      -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$scratch/$name-" -print_final_stats=1 \
      >"$scratch/$name.log" 2>&1; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$name.log" | grep -o '[0-9]*$' || true)"
    echo "fuzz: $name: ${runs:-?} runs, no failure"
  else
    echo "fuzz: $name FAILED" >&2
    tail -n 60 "$scratch/$name.log" >&2
    for artifact in "$scratch/$name"-*; do
      [[ -f "$artifact" ]] && { echo "input ($artifact), base64:" >&2; base64 "$artifact" >&2; }
    done
    status=1
  fi
done
exit "$status"

#!/usr/bin/env bash
# Installs what is missing, builds the debug test build (AddressSanitizer
# and UBSan), runs the fuzz targets briefly and every test with CTest.
# Each step's wall time is printed at the end, also when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
step() {
  local name="$1" started=$SECONDS
  shift
  "$@"
  timings+=("$(printf '%-28s %5d s' "$name" $((SECONDS - started)))")
}
report() {
  echo "test.sh: time per step" >&2
  printf '  %s\n' "${timings[@]}" "$(printf '%-28s %5d s' total $SECONDS)" >&2
}
trap report EXIT

tsan_tests() {
  # Not the test that refuses every thread: ThreadSanitizer's run time needs one of its own.
  TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/common/test_common \
    --gtest_filter='ParallelFor.*:Registry.*:ReadWholeFile.*:-ParallelFor.WithThreadsRefused*'
  TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/library/test_library --gtest_filter='LibraryStress.*:AudioReuse.TwoConcurrent*:LibraryService.ManySongs*:LibraryWrites.*:ListingChanges.*'
  TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/recognition/test_recognition_queue \
    --gtest_filter='Submit.*:Queue.*:Remove.*:Worker.*:RunJob.*:Repair.*'
}

step "packages" scripts/setup.sh --test
# The macOS and Windows sources compile (syntax only) with their systems' compilers.
step "other systems' syntax" scripts/check-platform-sources.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=address -DKELVO_BUILD_BENCH=OFF >/dev/null
step "build (ASan, UBSan)" cmake --build build/test
# The library's concurrency test, the queue's tests (library, queue and job
# locks together) and parallel_for's also run under ThreadSanitizer.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=thread -DKELVO_BUILD_BENCH=OFF >/dev/null
step "build (TSan)" cmake --build build/tsan --target test_library test_recognition_queue test_common
step "tests (TSan)" tsan_tests
# The Windows build of the helper and its tests under Wine, after the
# libraries it needs (cached outside the repository once built).
step "Windows libraries" scripts/windows-deps.sh >/dev/null
step "Windows build and Wine tests" scripts/test-windows.sh
# Every fuzz target a few seconds on its seed corpus (clang, ASan and UBSan).
step "fuzz" scripts/fuzz.sh 5
step "tests (CTest)" bash -c 'cd build/test && ctest --output-on-failure --timeout 600 -j 2'

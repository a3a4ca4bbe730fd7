#!/usr/bin/env bash
# Installs what is missing, builds the debug test build (AddressSanitizer
# and UBSan), runs the fuzz targets briefly and every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
# The macOS and Windows sources compile (syntax only) with their systems' compilers.
scripts/check-platform-sources.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=address -DKELVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/test
# The library's concurrency test, the queue's tests (library, queue and job
# locks together) and parallel_for's also run under ThreadSanitizer.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=thread -DKELVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan --target test_library test_recognition_queue test_common
TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/common/test_common --gtest_filter='ParallelFor.*:Registry.*:ReadWholeFile.*'
TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/library/test_library --gtest_filter='LibraryStress.*:AudioReuse.TwoConcurrent*:LibraryService.ManySongs*:LibraryWrites.*'
TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/recognition/test_recognition_queue \
  --gtest_filter='Submit.*:Queue.*:Remove.*:Worker.*:RunJob.*:Repair.*'
# The Windows build of the helper and its tests under Wine.
scripts/test-windows.sh
# Every fuzz target a few seconds on its seed corpus (clang, ASan and UBSan).
scripts/fuzz.sh 5
cd build/test
exec ctest --output-on-failure --timeout 600 -j 2

#!/usr/bin/env bash
# Installs what is missing, builds the debug test build (AddressSanitizer
# and UBSan) and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=address -DKELVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/test
cd build/test
exec ctest --output-on-failure --timeout 600 -j 2

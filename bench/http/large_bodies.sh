#!/usr/bin/env bash
# Memory of large request bodies: three 63 MB project saves at once. Prints
# the peak resident memory and the resident memory 10 s after the answers,
# for this tree's Release build and, when given, a baseline binary beside it.
#
#   bench/http/large_bodies.sh [baseline binary]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target kelvo >/dev/null
exec python3 bench/http/large_bodies.py build/release/bin/kelvo "$@"

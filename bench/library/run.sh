#!/usr/bin/env bash
# Start-up time to the ready line with 5,000 songs that all have cache
# records, against an empty library, and the time of GET /api/library with
# 5,000 entries.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh --test
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target kelvo >/dev/null
python3 bench/library/startup.py build/release/bin/kelvo "${1:-5000}"

#!/usr/bin/env bash
# Library start-up to the ready line, per-song cost, GET /api/library and the
# service's peak memory at a given song count (every song with a cache
# record), beside the floor: one loop that opens, reads and parses the same
# cache records. With a baseline binary, both services run in alternation on
# the same data and their answers and library files are compared. Last, a
# poll for the listing's changes while 10 songs run, beside the full listing.
#
#   bench/library/run.sh [songs, default 5000] [baseline kelvo binary]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELVO_BENCH_BUILD:-$root/build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target kelvo kelvo-gateway-sim bench_library_record_floor -j2 >/dev/null
exec python3 "$root/bench/library/startup.py" "$build/bin/kelvo" "${1:-5000}" \
  "$build/bench/library/bench_library_record_floor" "$build/bin/kelvo-gateway-sim" ${2:+"$2"}

#!/usr/bin/env bash
# A folder import of songs with an LRC file beside each, plain and with
# importLrc: time, bytes written and library-file and cache-record writes.
#
#   bench/library/lrc_import.sh [songs, default 5000]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELVO_BENCH_BUILD:-$root/build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target kelvo -j2 >/dev/null
exec python3 "$root/bench/library/lrc_import.py" "$build/bin/kelvo" "${1:-5000}"

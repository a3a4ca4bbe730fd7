#!/usr/bin/env bash
# Streaming a 1 GiB file from the service against nginx (sendfile on), in
# one run: whole and a range in the middle, rates, ratio and peak memory.
#
#   bench/media/stream_nginx.sh [rounds] [baseline kelvo binary]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELVO_BENCH_BUILD:-$root/build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target kelvo -j2 >/dev/null
exec python3 "$root/bench/media/stream_nginx.py" "$build/bin/kelvo" "${1:-5}" ${2:+"$2"}

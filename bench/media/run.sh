#!/usr/bin/env bash
# Builds the service (Release) and prints the media figures: waveform time
# against ffmpeg decoding alone, streaming throughput against cat, and peak
# memory of each. Media are made here by ffmpeg and removed afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELVO_BENCH_BUILD:-$root/build-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target kelvo -j2 >/dev/null
exec python3 "$root/bench/media/bench_media.py" "$build/bin/kelvo"

#!/usr/bin/env bash
# A DJ's day with a real library: real MP3 files with ID3 titles, cache
# records of 40 timed lines, start-up, the background audio scans, an idle
# minute, a folder import, a batch start for cloud recognition (against the
# gateway simulator), a hand save, a removal and a restart, with the bytes
# each step writes. With a baseline binary, the same day runs against it
# from an identical copy of the data and both columns are printed.
#
#   bench/library/day.sh [songs, default 10000] [baseline kelvo binary]
#
# DAY_IMPORT, DAY_BATCH, DAY_REMOVE, DAY_IDLE_SECONDS, DAY_WINDOW_SECONDS and
# DAY_REQUEST_TIMEOUT adjust the day (see day.py); KELVO_BENCH_BUILD the
# build folder. The data (about 70 MB per 1,000 songs) goes to a fresh folder
# under TMPDIR that is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELVO_BENCH_BUILD:-$root/build/release}
songs=${1:-10000}
baseline=${2:-}
if [[ -n "$baseline" && ! -x "$baseline" ]]; then
  echo "day.sh: baseline binary $baseline is not executable" >&2
  exit 2
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kelvo kelvo-gateway-sim bench_library_record_floor -j2 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-day.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
DAY_FLOOR_BINARY="$build/bench/library/bench_library_record_floor" \
  python3 "$root/bench/library/day.py" "$build/bin/kelvo" "$build/bin/kelvo-gateway-sim" "$work" "$songs" \
  ${baseline:+"$baseline"}

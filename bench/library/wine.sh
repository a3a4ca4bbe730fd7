#!/usr/bin/env bash
# Start-up time to the ready line with 5,000 songs that all have cache
# records, against an empty library, and the time of GET /api/library with
# 5,000 entries; beside them the same figures of kelvo.exe under Wine when
# the Windows build is configured (scripts/test-windows.sh does it once).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh --test
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target kelvo >/dev/null
windows=()
if [ -f build/windows/build.ninja ]; then
  cmake --build build/windows --target kelvo >/dev/null
  windows=(build/windows/bin/kelvo.exe)
else
  echo "no Windows build (run scripts/test-windows.sh once): Linux figures only" >&2
fi
python3 bench/library/startup_wine.py build/release/bin/kelvo "${1:-5000}" "${windows[@]}"

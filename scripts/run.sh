#!/usr/bin/env bash
# Installs what is missing, builds the Release service and runs it in the
# foreground on 127.0.0.1 (port 8765 unless KELVO_PORT says otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target kelvo
export KELVO_PORT="${KELVO_PORT:-8765}"
# Standard output stays the service's own (its ready line); the address goes to standard error.
echo "Kelvo 歌词: open http://127.0.0.1:${KELVO_PORT}/ in Chromium or another Chromium-based browser" >&2
exec build/release/bin/kelvo

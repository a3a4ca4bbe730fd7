#!/usr/bin/env bash
# The interface with 5,000 songs in headless chromium: time from navigation
# to an interactive list, and the main-thread work of one poll cycle while a
# job runs. Targets: under 300 ms and under 50 ms.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh --test
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target kelvo kelvo-gateway-sim >/dev/null
node_dir=build/release/ui-node
mkdir -p "$node_dir"
cp tests/ui/package.json tests/ui/package-lock.json tests/ui/.npmrc "$node_dir"/
tests/ui/install_modules.sh "$node_dir"
KELVO_BINARY=build/release/bin/kelvo KELVO_GATEWAY_SIM=build/release/bin/kelvo-gateway-sim \
KELVO_ASSET_ROOT="$PWD/assets" KELVO_UI_MODULES="$PWD/$node_dir/node_modules" \
  node bench/ui/bench.mjs "${1:-5000}"

#!/usr/bin/env bash
# The interface in headless chromium with a large library (50,000 songs by
# default, built here), beside the same figures of another page on the same
# data when its asset root is given:
#
#   bench/ui/run.sh [songs] [baseline asset root]
#
# Page ready to use (target under 1.5 s), the list shown per keystroke in
# the search box (under 50 ms), main-thread work and bytes received per
# poll cycle while a batch of 10 songs runs (under 16 ms and 100 KB), and
# frames dropped scrolling the list from top to bottom, beside the same at
# 5,000 songs (UI_BENCH_SMALL).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh --test
build=${KELVO_BENCH_BUILD:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target kelvo kelvo-gateway-sim >/dev/null
node_dir=$build/ui-node
mkdir -p "$node_dir"
cp tests/ui/package.json tests/ui/package-lock.json tests/ui/.npmrc "$node_dir"/
tests/ui/install_modules.sh "$node_dir"
baseline=${2:-}
if [[ -n "$baseline" && ! -f "$baseline/index.html" ]]; then
  echo "run.sh: $baseline holds no index.html" >&2
  exit 2
fi
KELVO_BINARY=$build/bin/kelvo KELVO_GATEWAY_SIM=$build/bin/kelvo-gateway-sim \
KELVO_ASSET_ROOT="$PWD/assets" KELVO_UI_MODULES="$PWD/$node_dir/node_modules" \
  node bench/ui/bench.mjs "${1:-50000}" ${baseline:+"$baseline"}

#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are
# missing (apt-get update first when something must be installed).
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  # libraries
  libboost-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libicu-dev
  libavformat-dev libavcodec-dev libavutil-dev libfreetype-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the service's allocator on Linux
  libjemalloc-dev
  # run time tools and trust store
  ffmpeg ca-certificates
)
if [ "${1:-}" = "--test" ]; then
  # tests and benchmarks: a CONNECT proxy, a test CA, a browser, load tools
  packages+=(tinyproxy openssl curl wrk nginx python3 chromium fonts-wqy-microhei)
  # The interface's browser tests run under Node (20 or later) with npm; a
  # Node already installed (from Debian or elsewhere) is kept as it is.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
  fi
  # the font comparison tool reads FreeType's view through fontconfig
  packages+=(fontconfig)
  # Windows build of the helper (Debian source packages for its libraries)
  # and its tests under Wine on a virtual display
  packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools dpkg-dev wine wine64 xvfb xauth)
  # the fuzz build: clang with libFuzzer and the sanitizer run times
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
. "$(dirname "$0")/apt.sh"
export DEBIAN_FRONTEND=noninteractive
apt_update
apt_get install -y -qq --no-install-recommends "${missing[@]}" >&2

#!/usr/bin/env bash
# Cross-builds the Windows build into build/windows/ (every module whose
# libraries are in the dependency cache, kelvo.exe once it links, the helper
# as build/windows/bin/kelvo-overlay-helper.exe, and the test programs) and
# runs their tests under Wine on a virtual display, through CTest. The tests
# named in tests/windows/SKIPPED_UNDER_WINE.md are left out.
#   scripts/test-windows.sh            build and run every Windows test
#   scripts/test-windows.sh -R Wine    extra arguments go to ctest
# The cross-built libraries are cached outside the repository
# (scripts/windows-deps.sh), so a second run only rebuilds what changed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="$root/build/windows"

export WINEPREFIX="$build/wine-prefix"  # the build's own, kept between runs
# Wine's server sockets and the tests' files stay in the build folder.
export TMPDIR="$build/tmp"
mkdir -p "$TMPDIR"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "${1:-}" != "--on-display" ]; then
  deps="$(scripts/windows-deps.sh)"
  # Found library paths are cached by CMake: start afresh when the
  # dependency prefixes changed.
  if [ -f "$build/CMakeCache.txt" ] && [ "$(cat "$build/deps.txt" 2>/dev/null)" != "$deps" ]; then
    rm -f "$build/CMakeCache.txt"
  fi
  mkdir -p "$build"
  echo "$deps" >"$build/deps.txt"
  # The Linux service of the test build, for the test that compares both.
  linux_build="$root/build/test"
  if [ ! -f "$linux_build/CMakeCache.txt" ]; then
    cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=address \
      -DKELVO_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$linux_build" -j "${KELVO_JOBS:-2}" --target kelvo
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKELVO_WINDOWS_DEPS="$deps" -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
    -DKELVO_LINUX_SERVICE="$linux_build/bin/kelvo" >/dev/null
  cmake --build "$build" -j "${KELVO_JOBS:-2}"
  # Again, on a virtual display of its own.
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --on-display "$@"
fi
shift

# A persistent wine server and one finished start-up first: otherwise Wine's
# background services inherit CTest's pipes and CTest never ends. The
# server needs the prefix folder; the first start-up fills it.
mkdir -p "$WINEPREFIX"
wineserver -p || true  # one may be running for this prefix already
wine cmd /c exit >/dev/null 2>&1
# The first name in backticks of each list item of the skip list.
skipped="$(sed -n 's/^- `\([A-Za-z0-9_.]*\)`.*/\1/p' tests/windows/SKIPPED_UNDER_WINE.md | paste -sd'|')"
status=0
(cd "$build" && ctest --output-on-failure --timeout 300 -E "^(${skipped})\$" "$@") || status=$?
wineserver -k || true
exit $status

#!/usr/bin/env bash
# Syntax-checks the sources of the other systems here: every *_macos.cc
# under src/ with clang as for macOS, against the small declaration headers
# in tools/platform-check/macos-decls, and every *_win32.cc and *_windows.cc with the mingw-w64
# compiler. Run by scripts/test.sh; exits non-zero on the first error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
headers="$(mktemp -d)"
trap 'rm -rf "$headers"' EXIT
# Only the header-only libraries, never the host's whole /usr/include.
ln -s /usr/include/nlohmann "$headers/nlohmann"
ln -s /usr/include/boost "$headers/boost"
for entry in /usr/include/freetype2/*; do ln -s "$entry" "$headers/"; done

status=0
mapfile -t mac_sources < <(find src -name '*_macos.cc' | sort)
for source in "${mac_sources[@]}"; do
  clang++ -std=c++20 -fsyntax-only -Wall -Wextra -D__APPLE__ -I tools/platform-check/macos-decls -I src "$source" || status=1
done
mapfile -t windows_sources < <(find src \( -name '*_win32.cc' -o -name '*_windows.cc' \) | sort)
for source in "${windows_sources[@]}"; do
  x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -Wall -Wextra -DUNICODE -D_UNICODE -DNOMINMAX \
    -D_WIN32_WINNT=0x0A00 -isystem "$headers" -I src "$source" || status=1
done
echo "checked ${#mac_sources[@]} macOS and ${#windows_sources[@]} Windows sources" >&2
exit $status

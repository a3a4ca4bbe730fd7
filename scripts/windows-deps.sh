#!/usr/bin/env bash
# Cross-builds the libraries the Windows build needs from Debian's own source
# packages into a cache outside the repository, one folder per library keyed
# by the source version and the toolchain version, so a second run only checks
# that the folders exist. Prints the prefixes, separated by ";", for
# -DKELVO_WINDOWS_DEPS. Header-only libraries (Boost, nlohmann) are linked
# into a folder of their own holding just their headers.
#
# Another library joins with one build_<name> function and one line in the
# list at the end.
set -euo pipefail
# A failing step inside a builder (run in a command substitution) stops it.
shopt -s inherit_errexit
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${KELVO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvo-windows-deps}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="${KELVO_JOBS:-2}"
mkdir -p "$cache"

log() { echo "windows-deps: $*" >&2; }

. "$root/scripts/apt.sh"

toolchain_version() { dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix; }

# The binary package's version stands for the source version Debian ships.
package_version() { dpkg-query -W -f='${Version}' "$1"; }

# Source entries copied from the machine's own Debian sources (deb822 files
# and one-line lists), so no host name is written anywhere by us, then an
# update. It runs before each source fetched, only on a cold cache: an
# earlier update may have failed and left no source indexes, and a list
# left by an earlier run may no longer match the machine's sources, so it
# is written anew each time.
enable_source_entries() {
  write_source_entries /etc/apt/sources.list.d/kelvo-deb-src.sources
  apt_update
}

write_source_entries() {
  local list="$1"
  local codename
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  local tmp
  tmp="$(mktemp)"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # Keep the stanzas of this Debian release, with their type turned into deb-src.
    awk -v codename="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
      $0 ~ "Suites:[^\n]*" codename && $0 ~ /Types:[^\n]*deb/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file" >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E "^deb [^#]*$codename" /etc/apt/sources.list | while read -r _ rest; do
      set -- $rest
      local uri="$1" suite="$2"; shift 2
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' "$uri" "$suite" "$*"
    done >>"$tmp" || true
  fi
  if [ ! -s "$tmp" ]; then
    rm -f "$tmp"
    log "no Debian source entries found to copy"
    exit 1
  fi
  "${apt_sudo[@]}" install -m 644 "$tmp" "$list"
  rm -f "$tmp"
}

# Unpacks the Debian source package $1 into $2 (the folder apt-get made).
fetch_source() {
  local package="$1" work="$2"
  # apt_update chooses how apt downloads, in this same subshell.
  enable_source_entries >&2
  (cd "$work" && apt-get "${apt_options[@]}" source -qq "$package" >/dev/null 2>&1 ||
    apt-get "${apt_options[@]}" source "$package" >&2)
  find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

cmake_cross() {
  local source="$1" build="$2" prefix="$3"; shift 3
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

build_freetype() {
  local prefix="$1" work="$2" source
  source="$(fetch_source freetype "$work")"
  cmake_cross "$source" "$work/build" "$prefix" \
    -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
}

build_googletest() {
  local prefix="$1" work="$2" source
  source="$(fetch_source googletest "$work")"
  cmake_cross "$source" "$work/build" "$prefix" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=OFF
}

# libcurl alone, static, on Windows' own TLS (Schannel) and certificate
# store: HTTP and HTTPS with proxies, nothing else.
build_curl() {
  local prefix="$1" work="$2" source
  source="$(fetch_source curl "$work")"
  cmake_cross "$source" "$work/build" "$prefix" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DENABLE_UNICODE=ON \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_ENABLE_SSL=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

# ICU's common library, static: the project uses nothing else of ICU.
# Nothing of ICU is built for this machine. configure asks for such a build
# only to find its tools, and the common library runs none. The data
# archive is Debian's own, of the same ICU version: libicudata holds it
# whole under one symbol. It is wrapped for Windows by genccode from
# icu-devtools. Their chatter goes to a log, shown when a step fails.
build_icu() {
  local prefix="$1" work="$2" source
  source="$(fetch_source icu "$work")/source"
  local version
  version="$(package_version libicu-dev)"
  version="${version%%-*}"
  mkdir -p "$work/host/config" "$work/cross" "$work/data" "$prefix/lib"
  printf 'CROSS_ICU_VERSION=%s\nTOOLEXEEXT=\nTOOLBINDIR=/usr/bin\nTOOLLIBDIR=/usr/lib\nINVOKE=\nPKGDATA_INVOKE=\n' \
    "$version" >"$work/host/config/icucross.mk"
  printf 'CURR_FULL_DIR=%s\n' "$work/host" >"$work/host/config/icucross.inc"
  (cd "$work/cross" &&
    "$source/configure" --disable-tests --disable-samples --disable-extras --disable-layoutex --disable-tools \
      --disable-icuio --host=x86_64-w64-mingw32 --with-cross-build="$work/host" --prefix="$prefix" \
      --enable-static --disable-shared --with-data-packaging=static \
      CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix \
      CPPFLAGS=-DU_STATIC_IMPLEMENTATION &&
    mkdir -p lib bin && make -j "$jobs" -C stubdata && make -j "$jobs" -C common && make -C common install) >"$work/cross.log" 2>&1 ||
    { tail -n 30 "$work/cross.log" >&2; return 1; }
  icu_data_object "${version%%.*}" "$work/data" "$prefix/lib/libsicudt.a"
}

# Debian's ICU data archive (the bytes of libicudata's symbol icudt<major>_dat)
# as a static library for Windows holding that same symbol.
icu_data_object() {
  local major="$1" work="$2" archive="$3"
  local library symbol="icudt${major}_dat"
  library="$(ls /usr/lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH)"/libicudata.so."$major".* | head -n 1)"
  local address size offset=""
  read -r address size < <(nm -D -S --defined-only "$library" | awk -v s="$symbol" '$4 == s { print $1, $2 }')
  # The file offset of that address, from the section that holds it.
  local index name section_size vma lma file_offset _
  while read -r index name section_size vma lma file_offset _; do
    [[ "$name" == .* && "$file_offset" =~ ^[0-9a-f]+$ ]] || continue
    if (( 16#$address >= 16#$vma && 16#$address < 16#$vma + 16#$section_size )); then
      offset=$((16#$file_offset + 16#$address - 16#$vma))
      break
    fi
  done < <(objdump -h "$library")
  [ -n "$offset" ] || { log "no section holds $symbol in $library"; return 1; }
  dd if="$library" of="$work/icudt${major}l.dat" iflag=skip_bytes,count_bytes skip="$offset" count=$((16#$size)) \
    bs=1M status=none
  genccode -q -a gcc-mingw64 -e "icudt${major}" --skip-dll-export -d "$work" "$work/icudt${major}l.dat"
  x86_64-w64-mingw32-gcc-posix -c "$work"/icudt"${major}"l_dat.S -o "$work/icudt.o"
  x86_64-w64-mingw32-ar rcs "$archive" "$work/icudt.o"
}

# FFmpeg's headers only: its libraries are loaded at run time. Debian's
# amd64 headers describe the same x86-64 structures for Windows.
headers() {
  local prefix="$1" work="$2"
  mkdir -p "$prefix/include"
  ln -sfn /usr/include/boost "$prefix/include/boost"
  ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
  local ffmpeg
  for ffmpeg in libavcodec libavformat libavutil; do
    ln -sfn "/usr/include/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/$ffmpeg" "$prefix/include/$ffmpeg"
  done
}

# One cached prefix: built once into a temporary folder, renamed into place
# when complete, so an interrupted build is never taken for a finished one.
cached() {
  local name="$1" version="$2" builder="$3"
  local key
  # The recipe's own text is part of the key: a changed recipe builds anew.
  local recipe
  recipe="$(declare -f "$builder" cmake_cross | sha256sum | cut -c1-8)"
  key="$(printf '%s-%s-mingw%s-%s' "$name" "$version" "$(toolchain_version)" "$recipe" | tr -c 'A-Za-z0-9.+_\n-' '_')"
  local prefix="$cache/$key"
  if [ ! -d "$prefix" ]; then
    log "building $name $version"
    local work
    work="$(mktemp -d "$cache/.work-XXXXXX")"
    # Expanded now: the function's locals are gone when the trap runs.
    trap "rm -rf '$work'" EXIT
    mkdir -p "$work/src" "$work/prefix"
    "$builder" "$work/prefix" "$work/src"
    rm -rf "$prefix"
    mv "$work/prefix" "$prefix"
    rm -rf "$work"
    trap - EXIT
  fi
  printf '%s' "$prefix"
}

prefixes=()
# Each prefix by a plain assignment, so that a failed build stops the script.
add_prefix() {
  local prefix
  prefix="$(cached "$@")"
  prefixes+=("$prefix")
}
add_prefix freetype "$(package_version libfreetype-dev)" build_freetype
add_prefix googletest "$(package_version libgtest-dev)" build_googletest
add_prefix curl "$(package_version libcurl4-openssl-dev)" build_curl
add_prefix icu "$(package_version libicu-dev)" build_icu
add_prefix headers "boost$(package_version libboost-dev)-json$(package_version nlohmann-json3-dev)-ffmpeg$(package_version libavformat-dev)" headers
(IFS=';'; echo "${prefixes[*]}")

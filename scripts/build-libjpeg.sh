#!/usr/bin/env bash
# Builds libjpeg-turbo for one Windows target from Debian's own source package:
#   build-libjpeg.sh TOOLCHAIN_FILE TRIPLE
# The source is fetched once with `apt-get source` (scripts/setup.sh adds the deb-src
# entries) into build/third_party/libjpeg-turbo/src and shared by both targets. Each
# target is built static with the same mingw toolchain as the DLL, SIMD (nasm) first and
# without SIMD when that fails, into build/third_party/libjpeg-turbo/TRIPLE/install:
# lib/libjpeg.a, include/{jpeglib,jconfig,jmorecfg,jerror}.h and simd.txt ("1" or "0").
# A finished build is kept and reused; a failed one is retried at the next run.
set -euo pipefail

toolchain=$1
triple=$2
here=$(cd "$(dirname "$0")/.." && pwd)
root=${QV_THIRD_PARTY:-$here/build/third_party}/libjpeg-turbo
src=$root/src
out=$root/$triple
install=$out/install
mkdir -p "$root" "$out"

# The script's own content is part of the stamp, so a changed recipe builds again.
recipe=$(sha256sum "$0" | cut -c1-16)

fetch() {
  exec 8>"$root/fetch.lock"
  flock 8
  if [ ! -f "$root/.source-ready" ]; then
    rm -rf "$root/fetch" "$src"
    mkdir -p "$root/fetch"
    echo "libjpeg-turbo: fetching Debian's source package"
    if ! (cd "$root/fetch" && apt-get source -qq libjpeg-turbo >log.txt 2>&1); then
      cat "$root/fetch/log.txt" >&2
      echo "libjpeg-turbo: apt-get source failed; run scripts/setup.sh as root (it adds deb-src entries)" >&2
      exit 1
    fi
    local dir
    dir=$(find "$root/fetch" -mindepth 1 -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n1)
    [ -n "$dir" ] && [ -f "$dir/CMakeLists.txt" ] || { echo "libjpeg-turbo: no source tree unpacked" >&2; exit 1; }
    ls "$root/fetch"/*.dsc | xargs -n1 basename >"$root/source-package.txt"
    mv "$dir" "$src"
    rm -rf "$root/fetch"
    touch "$root/.source-ready"
  fi
  flock -u 8
  exec 8>&-
}

# build SIMD: configures and builds the static library only (no programs, no TurboJPEG).
build() {
  local simd=$1 dir=$out/build-simd$1
  rm -rf "$dir"
  cmake -G Ninja -S "$src" -B "$dir" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out/unused-prefix" \
    -DENABLE_SHARED=0 -DENABLE_STATIC=1 -DWITH_TURBOJPEG=0 \
    -DWITH_SIMD="$simd" -DREQUIRE_SIMD="$simd" >"$out/configure-simd$simd.log" 2>&1 &&
  cmake --build "$dir" --target jpeg-static >"$out/build-simd$simd.log" 2>&1 || return 1
  rm -rf "$install"
  mkdir -p "$install/lib" "$install/include"
  cp "$dir/libjpeg.a" "$install/lib/"
  cp "$dir/jconfig.h" "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$install/include/"
  echo "$simd" >"$install/simd.txt"
}

fetch
exec 9>"$out/build.lock"
flock 9
if [ "$(cat "$out/.ready" 2>/dev/null)" != "$recipe" ]; then
  rm -f "$out/.ready"
  echo "libjpeg-turbo: building for $triple ($(cat "$root/source-package.txt"))"
  if build 1; then
    echo "libjpeg-turbo: $triple built with SIMD"
  else
    echo "libjpeg-turbo: $triple SIMD build failed (see $out/*-simd1.log); building without SIMD" >&2
    build 0 || { tail -n 30 "$out"/*-simd0.log >&2; exit 1; }
  fi
  echo "$recipe" >"$out/.ready"
fi

#!/usr/bin/env bash
# Builds one third-party library for one Windows target from Debian's own source package:
#   build-third-party.sh NAME TOOLCHAIN_FILE TRIPLE
# NAME is one of the recipes below (libjpeg-turbo, zlib, libspng, libwebp, giflib). The source is fetched
# once with `apt-get source` (scripts/setup.sh adds the deb-src entries) into
# build/third_party/NAME/src and shared by both targets. Each target is built static with
# the same mingw toolchain as the DLL into build/third_party/NAME/TRIPLE/install: lib/ and
# include/, what the recipe installs. A library's dependencies are built first. A finished
# build is kept and reused while its recipe stays the same; a failed one is retried at the
# next run. Fetches and builds take locks, so both presets may configure at once.
set -euo pipefail

name=$1
toolchain=$2
triple=$3
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${QV_THIRD_PARTY:-$here/build/third_party}

# ---- recipes -------------------------------------------------------------------
# Each library names its Debian source package, a file that marks an unpacked tree,
# the libraries it needs, the helpers below that its recipe calls, and a function
# recipe_NAME that builds $src for $triple and fills $install. A recipe runs in a
# subshell with errexit off: it returns non-zero to fail.

package_libjpeg_turbo=libjpeg-turbo; marker_libjpeg_turbo=CMakeLists.txt; needs_libjpeg_turbo=""
uses_libjpeg_turbo=""
# The static library only (no programs, no TurboJPEG), SIMD (nasm) first and without
# SIMD when that fails; simd.txt says which ("1" or "0").
recipe_libjpeg_turbo() {
  build_libjpeg_turbo() {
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
  if build_libjpeg_turbo 1; then
    echo "libjpeg-turbo: $triple built with SIMD"
  else
    echo "libjpeg-turbo: $triple SIMD build failed (see $out/*-simd1.log); building without SIMD" >&2
    build_libjpeg_turbo 0 || { tail -n 30 "$out"/*-simd0.log >&2; return 1; }
  fi
}

package_zlib=zlib; marker_zlib=zlib.h; needs_zlib=""; uses_zlib=cmake_static
# The static library; its CMake script renames zconf.h in the tree it builds, so it
# builds a copy of the shared source.
recipe_zlib() {
  local dir=$out/build
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -a "$src" "$dir/src"
  cmake_static "$dir/src" "$dir/obj" zlibstatic || return 1
  rm -rf "$install"
  mkdir -p "$install/lib" "$install/include"
  cp "$dir/obj/libzlibstatic.a" "$install/lib/libz.a"
  cp "$dir/obj/zconf.h" "$dir/src/zlib.h" "$install/include/"
}

package_libspng=libspng; marker_libspng=spng/spng.h; needs_libspng="zlib"; uses_libspng=cmake_static
# The static library against our zlib, with its SSE2 row filters. Their intrinsics need
# SSE2 on the command line for i686 (which every Windows since 8 requires anyway), and
# the shell's 32-bit threads keep their stacks 4-byte aligned only, so SSE code
# realigns its own frames. Its CMake script needs the shared target defined to
# configure; only the static one is built.
recipe_libspng() {
  local dir=$out/build zlib=$cache/zlib/$triple/install flags=""
  case $triple in i686-*) flags="-msse2 -mstackrealign" ;; esac
  rm -rf "$dir"
  cmake_static "$src" "$dir" spng_static -DSPNG_SHARED=ON -DSPNG_STATIC=ON -DBUILD_EXAMPLES=OFF \
    -DENABLE_OPT=ON -DZLIB_INCLUDE_DIR="$zlib/include" -DZLIB_LIBRARY="$zlib/lib/libz.a" \
    -DCMAKE_C_FLAGS="$flags" || return 1
  rm -rf "$install"
  mkdir -p "$install/lib" "$install/include"
  cp "$dir/libspng_static.a" "$install/lib/libspng.a"
  cp "$src/spng/spng.h" "$install/include/"
}

package_libwebp=libwebp; marker_libwebp=src/webp/decode.h; needs_libwebp=""; uses_libwebp="cmake_static cc_static"
# The decoder library and the demuxer (the first frame of an animation) only: no
# encoder, no tools, no threads (a thumbnail decodes on the shell's own thread).
# Its SSE2 and SSE4.1 files get their flags one by one and are chosen at run time
# from the processor's features; 32-bit SSE code realigns its own frames, as above.
# No single allocation of the library may pass the thumbnail's decode budget (128 MiB,
# shellext/decoders/DecodeBudget.h), whatever sizes a file claims.
recipe_libwebp() {
  local dir=$out/build flags="-DWEBP_MAX_ALLOCABLE_MEMORY=134217728"
  case $triple in i686-*) flags="$flags -mstackrealign" ;; esac
  rm -rf "$dir"
  cmake_static "$src" "$dir" webpdecoder -DWEBP_ENABLE_SIMD=ON -DWEBP_USE_THREAD=OFF \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DCMAKE_C_FLAGS="$flags" || return 1
  # The demuxer's library would bring the encoder along; its one source needs the decoder only.
  cc_static webpdemux "$flags -DHAVE_CONFIG_H -I$src -I$dir" "$src/src/demux/demux.c" || return 1
  rm -rf "$install"
  mkdir -p "$install/lib" "$install/include/webp"
  cp "$dir/libwebpdecoder.a" "$out/webpdemux-project/build/libwebpdemux.a" "$install/lib/"
  cp "$src/src/webp/decode.h" "$src/src/webp/demux.h" "$src/src/webp/mux_types.h" "$src/src/webp/types.h" \
    "$install/include/webp/"
  # Which instruction sets were built in (simd.txt: "SSE2 SSE41", or "none").
  local simd
  simd=$(sed -n 's/^#define WEBP_HAVE_\(SSE2\|SSE41\) 1$/\1/p' "$dir/src/webp/config.h" | xargs)
  echo "${simd:-none}" >"$install/simd.txt"
}

package_giflib=giflib; marker_giflib=gif_lib.h; needs_giflib=""; uses_giflib="cmake_static cc_static"
# The reading half of the library: its sources have only a Makefile, so they are
# built by a project of their own.
recipe_giflib() {
  cc_static gif "-I$src" "$src/dgif_lib.c" "$src/gif_err.c" "$src/gifalloc.c" "$src/openbsd-reallocarray.c" || return 1
  rm -rf "$install"
  mkdir -p "$install/lib" "$install/include"
  cp "$out/gif-project/build/libgif.a" "$install/lib/"
  cp "$src/gif_lib.h" "$install/include/"
}

# cmake_static SOURCE BUILD TARGET ARGS...: a Release build of one target with the toolchain.
cmake_static() {
  local s=$1 b=$2 target=$3 log
  shift 3
  log=$out/$target
  cmake -G Ninja -S "$s" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$out/unused-prefix" "$@" >"$log-configure.log" 2>&1 &&
  cmake --build "$b" --target "$target" >"$log-build.log" 2>&1 && return 0
  tail -n 30 "$log-configure.log" "$log-build.log" >&2 2>/dev/null
  return 1
}

# cc_static LIBRARY FLAGS SOURCE...: a Release static library of C sources, built with
# the toolchain by a CMake project of its own in $out/LIBRARY-project.
cc_static() {
  local lib=$1 flags=$2 proj=$out/$1-project
  shift 2
  rm -rf "$proj"
  mkdir -p "$proj"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(%s C)\nadd_library(%s STATIC %s)\n' "$lib" "$lib" "$*" \
    >"$proj/CMakeLists.txt"
  cmake_static "$proj" "$proj/build" "$lib" -DCMAKE_C_FLAGS="$flags"
}

# ---- fetch, lock, stamp ------------------------------------------------------------
var=${name//-/_}
package_var=package_$var marker_var=marker_$var needs_var=needs_$var uses_var=uses_$var
[ -n "${!package_var:-}" ] && declare -F "recipe_$var" >/dev/null || { echo "third-party: no recipe for $name" >&2; exit 2; }
package=${!package_var} marker=${!marker_var} needs=${!needs_var} uses=${!uses_var}
root=$cache/$name
src=$root/src
out=$root/$triple
install=$out/install
mkdir -p "$root" "$out"

# apt-get source picks the newest version listed; a mirror may list a newer one (a
# security update) than it serves the source of, so older ones are tried after it.
fetch_into() {  # DIR LOG
  (cd "$1" && apt-get source -qq "$package") >"$2" 2>&1 && return 0
  local v
  for v in $(apt-cache showsrc "$package" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -Vru); do
    rm -rf "$1" && mkdir -p "$1"
    (cd "$1" && apt-get source -qq "$package=$v") >>"$2" 2>&1 && return 0
  done
  return 1
}

fetch() {
  exec 8>"$root/fetch.lock"
  flock 8
  if [ ! -f "$root/.source-ready" ]; then
    rm -rf "$root/fetch" "$src"
    mkdir -p "$root/fetch"
    echo "$name: fetching Debian's source package $package"
    if ! fetch_into "$root/fetch" "$root/fetch.log"; then
      cat "$root/fetch.log" >&2
      echo "$name: apt-get source failed; run scripts/setup.sh as root (it adds deb-src entries)" >&2
      exit 1
    fi
    local dir=""
    for d in "$root/fetch"/*/; do [ -f "$d$marker" ] && dir=${d%/}; done
    [ -n "$dir" ] || { echo "$name: no source tree unpacked" >&2; exit 1; }
    ls "$root/fetch"/*.dsc | xargs -n1 basename >"$root/source-package.txt"
    mv "$dir" "$src"
    rm -rf "$root/fetch"
    touch "$root/.source-ready"
  fi
  flock -u 8
  exec 8>&-
}

for dep in $needs; do bash "$0" "$dep" "$toolchain" "$triple"; done

# The stamp: the recipe's own text and the helpers it uses, and the stamps of what it
# needs, so a changed recipe or a rebuilt dependency builds again.
stamp=$({
  declare -f "recipe_$var" $uses
  for dep in $needs; do cat "$cache/$dep/$triple/.ready"; done
} | sha256sum | cut -c1-16)

fetch
exec 9>"$out/build.lock"
flock 9
ready=$(cat "$out/.ready" 2>/dev/null || true)
if [ "$ready" != "$stamp" ]; then
  rm -f "$out/.ready"
  echo "$name: building for $triple ($(cat "$root/source-package.txt"))"
  ( set +e; "recipe_$var" ) || { echo "$name: $triple build failed" >&2; exit 1; }
  echo "$stamp" >"$out/.ready"
fi

#!/usr/bin/env bash
# Installs the tool chain on a Debian machine (run as root). Idempotent: only
# packages that are missing are installed, and nothing is done when all are there.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

packages=(
  cmake ninja-build g++ make
  mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
  mingw-w64-tools libwine-dev
  wine wine64 wine32:i386
  xvfb xauth x11-utils imagemagick
  locales fonts-ipafont-gothic
  googletest zip
  nasm dpkg-dev libjpeg-turbo-progs libspng-dev webp libgif-dev
)
for p in "${packages[@]}"; do have "$p" || need+=("$p"); done

locale_missing=0
locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' || locale_missing=1

# The third-party libraries are built from Debian's own source packages
# (scripts/build-third-party.sh); apt can fetch them only with deb-src entries. Not
# needed once a source is cached.
third_party=$(cd "$(dirname "$0")/.." && pwd)/build/third_party
source_missing=0
for src_package in libjpeg-turbo zlib libspng libwebp giflib; do
  if [ ! -f "$third_party/$src_package/.source-ready" ] &&
     ! apt-get source --print-uris -qq "$src_package" >/dev/null 2>&1; then
    source_missing=1
  fi
done

if [ ${#need[@]} -eq 0 ] && [ $locale_missing -eq 0 ] && [ $source_missing -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${need[*]}) or the third-party sources; run scripts/setup.sh as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
updated=0
if [ $source_missing -eq 1 ]; then
  # deb-src twins of the Debian entries already configured (same URIs, suites and
  # components), in files of our own that are rewritten, never appended to.
  changed=0
  write_if_changed() {  # FILE: stdin becomes FILE's content when it differs
    local tmp; tmp=$(mktemp); cat >"$tmp"
    if [ -s "$tmp" ] && ! cmp -s "$tmp" "$1"; then
      echo "setup: adding deb-src entries ($1)"; install -m 0644 "$tmp" "$1"
    fi
    [ -s "$1" ] && changed=1
    rm -f "$tmp"
  }
  deb822_src() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
      case $f in */quorvel-deb-src.sources) continue ;; esac
      [ -e "$f" ] || continue
      awk 'BEGIN { RS=""; ORS="\n\n" }
           /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ && !/(^|\n)Enabled: *no/ {
             gsub(/(^|\n)#[^\n]*/, ""); sub(/^\n/, "")
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done
  }
  write_if_changed /etc/apt/sources.list.d/quorvel-deb-src.sources < <(deb822_src)
  if [ -f /etc/apt/sources.list ]; then
    write_if_changed /etc/apt/sources.list.d/quorvel-deb-src.list < <(
      sed -n 's/^deb \(\(\[[^]]*\] \)\?[^ ]*debian[^ ]* .*\)$/deb-src \1/p' /etc/apt/sources.list)
  fi
  if [ $changed -eq 0 ]; then
    echo "setup: no Debian entry in the apt sources to derive deb-src entries from" >&2
    exit 1
  fi
  apt-get update -q
  updated=1
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    updated=0
  fi
  [ $updated -eq 1 ] || apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

if [ $locale_missing -eq 1 ]; then
  sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi

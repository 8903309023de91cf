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
)
for p in "${packages[@]}"; do have "$p" || need+=("$p"); done

locale_missing=0
locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' || locale_missing=1

if [ ${#need[@]} -eq 0 ] && [ $locale_missing -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${need[*]}); run scripts/setup.sh as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

if [ $locale_missing -eq 1 ]; then
  sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi

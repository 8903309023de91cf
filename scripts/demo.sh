#!/usr/bin/env bash
# Builds Quorvel for 32- and 64-bit Windows (dist/) and shows it working. For
# each architecture a fresh Wine prefix with Japanese fonts gets Quorvel
# registered by regsvr32; menuhost then opens a picture's context menu as
# Explorer does, opens the "Quorvel" submenu and saves a screenshot of it.
#
#   demo.sh [PICTURE]                the sample picture, or your PICTURE, shown in
#                                    build/demo/quorvel-win64.png and quorvel-win32.png
#   demo.sh --interactive [PICTURE]  the 64-bit host window on your display
#                                    ($DISPLAY): right-click it for the menu
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

interactive=0
picture=""
for a in "$@"; do
  case $a in
    --interactive) interactive=1 ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "demo: unknown option $a" >&2; exit 2 ;;
    *) picture=$a ;;
  esac
done
if [ -n "$picture" ]; then
  [ -f "$picture" ] || { echo "demo: no such file: $picture" >&2; exit 2; }
  picture=$(cd "$(dirname "$picture")" && pwd)/$(basename "$picture")
fi
if [ $interactive -eq 1 ] && [ -z "${DISPLAY:-}" ]; then
  echo "demo: --interactive needs a display, and DISPLAY is not set" >&2
  exit 2
fi

bash scripts/setup.sh
for p in win32 win64; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
done
[ -n "$picture" ] || picture=$root/build/win64/testdata/quorvel-testcard.bmp

dos_path() { printf 'Z:%s' "${1//\//\\}"; }

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8

# A fresh prefix under build/demo: a copy of the template that the test runner
# prepares (it has the IPA fonts in place of Wine's UI fonts, so the Japanese
# menu text is readable); running anything through the runner makes it.
fresh_prefix() {
  local arch=$1 prefix=$2 template=$root/build/$1/wine/template
  [ -f "$template/.quorvel-ready" ] || "$root/build/$arch/wine-emulator.sh" cmd /c exit 0 >/dev/null 2>&1
  rm -rf "$prefix"
  mkdir -p "$prefix"
  cp -al "$template/." "$prefix/"
  for f in "$template"/*.reg; do cp --remove-destination "$f" "$prefix/"; done
  rm -f "$prefix/.quorvel-ready"
}

# Without address randomisation, as the test runner starts it: with it, a
# 64-bit Wine process's first heap can land on the shared user data page and
# the process ends before it starts (seen about once in 8000 starts).
wine() { setarch "$(uname -m)" -R wine "$@"; }

xvfb_pid=""
start_xvfb() {
  local fifo num
  fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r num <"$fifo"; rm -f "$fifo"
  export DISPLAY=:$num
}
stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; xvfb_pid=""; fi
}
trap stop_wine EXIT

# Registers Quorvel in the current prefix and lists the picture's extension.
install_quorvel() {
  local arch=$1 ext
  if ! wine regsvr32 /s "$(dos_path "$root/build/$arch/bin/Quorvel.dll")"; then
    echo "demo: regsvr32 could not register the $arch Quorvel.dll" >&2
    return 1
  fi
  ext=.${picture##*.}
  wine reg add "HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\${ext,,}" /f >/dev/null
}

mkdir -p build/demo
if [ $interactive -eq 1 ]; then
  export WINEPREFIX=$root/build/demo/win64-prefix
  fresh_prefix win64 "$WINEPREFIX"
  install_quorvel win64
  wine "$root/build/win64/bin/menuhost.exe" "$(dos_path "$picture")"
  exit 0
fi

status=0
shots=()
for arch in win64 win32; do
  export WINEPREFIX=$root/build/demo/$arch-prefix
  fresh_prefix "$arch" "$WINEPREFIX"
  start_xvfb
  bmp=$root/build/demo/quorvel-$arch.bmp png=$root/build/demo/quorvel-$arch.png
  rm -f "$bmp" "$png"
  if install_quorvel "$arch" &&
     wine "$root/build/$arch/bin/menuhost.exe" --screenshot "$(dos_path "$bmp")" "$(dos_path "$picture")" >/dev/null; then
    convert "$bmp" "$png" && rm -f "$bmp"
    shots+=("$png")
  else
    echo "demo: no screenshot for $arch" >&2
    status=1
  fi
  stop_wine
done

echo "Packages:"
ls -1 "$root"/dist/Quorvel-*.zip
if [ ${#shots[@]} -gt 0 ]; then
  echo "Screenshots:"
  printf '%s\n' "${shots[@]}"
fi
exit $status

#!/usr/bin/env bash
# Runs one Windows program under Wine, isolated from every other run:
#   wine-run.sh BUILD_DIR PROGRAM [ARGS...]
# A template prefix is made once under BUILD_DIR/wine (never the user's own).
# Each run gets a cheap hard-linked copy of it with its own registry files, its
# own wineserver and its own headless X display, so runs may go in parallel.
# QV_LOCALE picks the locale (default ja_JP.UTF-8, ANSI code page 932).
# QV_ARTIFACTS names a folder that the program can write to (its DOS path is
# passed as QV_ARTIFACTS_DOS); BMP files left there are converted to PNG.
set -uo pipefail

build=$(cd "$1" && pwd); shift
prog=$1; shift
root=$build/wine
template=$root/template
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
locale=${QV_LOCALE:-ja_JP.UTF-8}
# Debian's Wine has no preloader: the kernel puts a 64-bit Wine process's
# heap anywhere in the 1 GB above the loader at 0x7d000000, and when the heap
# covers the shared user data page at 0x7ffe0000 the process exits before its
# first server call ("failed to map the shared user data", hidden by
# WINEDEBUG=-all): about one start in 8000, seen by the parent as
# CreateProcess failing with ERROR_INTERNAL_ERROR. Without address
# randomisation the heap starts right after the loader. Every process of the
# run inherits the setting.
norandom=(setarch "$(uname -m)" -R)

start_xvfb() {
  local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  local num; read -r num <"$fifo"; rm -f "$fifo"
  export DISPLAY=:$num
}

dos_path() { local p; p=$(cd "$1" && pwd); printf 'Z:%s' "${p//\//\\}"; }

# Wine's UI fonts replaced by the IPA Gothic fonts, as a UTF-16 .reg file.
font_reg() {
  {
    printf '\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    local n
    for n in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "MS Sans Serif" "Microsoft Sans Serif" \
             "Segoe UI" "MS UI Gothic" "MS Gothic" "ＭＳ ゴシック" "MS Mincho" "ＭＳ 明朝"; do
      printf '"%s"="IPAGothic"\r\n' "$n"
    done
    for n in "MS PGothic" "ＭＳ Ｐゴシック" "MS PMincho" "ＭＳ Ｐ明朝"; do
      printf '"%s"="IPAPGothic"\r\n' "$n"
    done
  } | iconv -f UTF-8 -t UTF-16LE >"$1"
}

make_template() {
  mkdir -p "$root"
  exec 9>"$root/template.lock"
  flock 9
  if [ ! -f "$template/.quorvel-ready" ]; then
    rm -rf "$template"
    start_xvfb
    WINEPREFIX=$template LANG=$locale LC_ALL=$locale "${norandom[@]}" wine wineboot -i >/dev/null 2>&1
    # Japanese UI text needs a CJK font in place of Wine's default UI fonts.
    font_reg "$root/fonts.reg"
    WINEPREFIX=$template LANG=$locale LC_ALL=$locale \
      "${norandom[@]}" wine regedit /S "$(dos_path "$root")\\fonts.reg" >/dev/null 2>&1
    WINEPREFIX=$template wineserver -w
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
    touch "$template/.quorvel-ready"
  fi
  flock -u 9
  exec 9>&-
}

[ -f "$template/.quorvel-ready" ] || make_template

mkdir -p "$root/runs"
prefix=$(mktemp -d "$root/runs/run.XXXXXX")
cp -al "$template/." "$prefix/"
# The registry files are rewritten by each run: they must not be shared.
for f in "$template"/*.reg; do cp --remove-destination "$f" "$prefix/"; done
rm -f "$prefix/.quorvel-ready"
export WINEPREFIX=$prefix

start_xvfb
if [ -n "${QV_ARTIFACTS:-}" ]; then
  # One folder per program and locale, so runs side by side never convert or
  # remove each other's files.
  tag=$(basename "$prog" .exe)
  [ "$locale" = ja_JP.UTF-8 ] || tag=$tag.${locale//[^A-Za-z0-9]/}
  QV_ARTIFACTS=$QV_ARTIFACTS/$tag
  mkdir -p "$QV_ARTIFACTS"
  export QV_ARTIFACTS_DOS; QV_ARTIFACTS_DOS=$(dos_path "$QV_ARTIFACTS")
  export WINEPATH
fi

LANG=$locale LC_ALL=$locale "${norandom[@]}" wine "$prog" "$@"
rc=$?

wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
# A Wine service started late (rpcss, say) can outlive wineserver -k and keep
# the caller's output pipe open: end whatever still runs in this prefix.
export -n WINEPREFIX
for env in /proc/[0-9]*/environ; do
  pid=${env#/proc/}; pid=${pid%/environ}
  [ "$pid" != $$ ] && [ "$pid" != "$xvfb_pid" ] && grep -qzxF "WINEPREFIX=$prefix" "$env" 2>/dev/null && kill -9 "$pid" 2>/dev/null
done
kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
if [ -n "${QV_ARTIFACTS:-}" ] && command -v convert >/dev/null; then
  for b in "$QV_ARTIFACTS"/*.bmp; do
    [ -e "$b" ] || continue
    convert "$b" "${b%.bmp}.png" && rm -f "$b"
  done
fi
[ -n "${QV_KEEP_PREFIX:-}" ] || rm -rf "$prefix"
exit $rc

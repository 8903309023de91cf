#!/usr/bin/env bash
# Benchmark: how long the Quorvel submenu waits for its picture (see tools/bench).
#   bash scripts/bench.sh [win32] [win64]      (both when none is named)
# Generates the inputs with ImageMagick into build/bench/inputs, runs the benchmark
# program under Wine for each target, measures a native floor on the same files in the
# same run (`djpeg -scale 1/8` for JPEG; for PNG a whole decode of the same file by the
# host's libspng, tools/bench/png_floor.c; `dwebp` for WebP; the first image through the
# host's giflib for GIF, tools/bench/native-gif.c), computes the PSNR of each thumbnail against
# ImageMagick's reduction of the same file to the fitted size, and writes the table
# (stdout), build/bench/results.csv and build/bench/chart.png. Beside the two paths
# it times Quorvel's own decoders (JPEG, PNG) on their own (no menu, no captions).
# QV_BENCH_REPS sets the repetitions after the warm-up (default 7, at least 5).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64)
reps=${QV_BENCH_REPS:-7}
[ "$reps" -ge 5 ] || reps=5
out=$root/build/bench
inputs=$out/inputs
mkdir -p "$inputs"

# A file manager's window: title bar, folder pane, a list of files in Japanese and
# English, selected lines and a button, as ImageMagick drawing primitives.
screenshot() {
  local i y
  echo "fill '#f3f3f3' rectangle 0,0 1631,1223 fill '#2b579a' rectangle 0,0 1631,31"
  echo "fill '#e6e6e6' rectangle 0,32 259,1223 fill white rectangle 280,52 1611,1203"
  echo "stroke '#c8c8c8' fill none rectangle 280,52 1611,1203 stroke none"
  echo "fill white font-size 15 text 12,22 'Quorvel - 画像フォルダー  C:\\Users\\demo\\Pictures'"
  for i in $(seq 0 24); do
    y=$((70 + i * 45))
    printf "fill '#%02x%02x%02x' rectangle 16,%d 34,%d\n" $((i * 9)) $((120 + i * 5)) $((200 - i * 6)) $((y - 12)) $((y + 6))
    echo "fill '#202020' font-size 14 text 44,$y 'フォルダー $i  folder-$i'"
  done
  for i in $(seq 0 52); do
    y=$((80 + i * 21))
    [ $((i % 7)) -ne 0 ] || echo "fill '#cce8ff' rectangle 290,$((y - 15)) 1600,$((y + 5))"
    echo "fill '#1a1a1a' font-size 13 text 300,$y 'IMG_$((4000 + i)).png    2026/12/$((1 + i % 28)) 14:$((10 + i % 50))    PNG 画像    $((100 + i * 37)) KB'"
  done
  echo "fill '#0078d4' roundrectangle 1400,1150 1590,1190 6,6 fill white font-size 16 text 1460,1176 '開く (O)'"
}

dos_path() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); printf 'Z:%s' "${p//\//\\}"; }

for p in "${presets[@]}"; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" >/dev/null
done
# The native floors, against the host's libraries (set-up installs their -dev
# packages): PNG through libspng, GIF through giflib (which also makes the many-frame GIF).
mkdir -p "$out"
gcc -O2 -o "$out/png_floor" tools/bench/png_floor.c -lspng
native_gif=$out/native-gif
gcc -O2 -o "$native_gif" tools/bench/native-gif.c -lgif

# ---- inputs ----------------------------------------------------------------------
# One seeded picture with detail at every scale, reduced or enlarged to each size;
# PNGs as that photo at 16 bits a sample and as a screenshot (flat areas and text, 8 bits
# a sample), tiled to each size so the text stays sharp.
recipe=7
if [ "$(cat "$inputs/.recipe" 2>/dev/null)" != "$recipe" ]; then
  echo "bench: generating inputs in $inputs"
  rm -f "$inputs"/*
  convert -seed 11 -size 1500x1000 plasma:fractal -blur 0x1.2 \
    \( -size 1500x1000 xc: +noise Random -colorspace gray -blur 0x6 -auto-level \) \
    -compose soft-light -composite "$inputs/source.png"
  jpeg() { convert "$inputs/source.png" -resize "$2!" -quality 90 "$inputs/$1.jpg"; }
  jpeg jpeg-0.3mp 640x480
  jpeg jpeg-2mp 1632x1224
  jpeg jpeg-6mp 3000x2000
  jpeg jpeg-12mp 4000x3000
  jpeg jpeg-24mp 6000x4000
  convert "$inputs/source.png" -resize '1632x1224!' BMP3:"$inputs/bmp-2mp.bmp"
  convert "$inputs/source.png" -resize '4000x3000!' BMP3:"$inputs/bmp-12mp.bmp"
  screenshot >"$inputs/screenshot.mvg"
  convert -size 1632x1224 xc:white -font "$(fc-match -f '%{file}' IPAGothic)" \
    -draw "$(cat "$inputs/screenshot.mvg")" PNG24:"$inputs/png-screen-2mp.png"
  convert -size 3264x2448 tile:"$inputs/png-screen-2mp.png" PNG24:"$inputs/png-screen-8mp.png"
  convert -size 6000x4000 tile:"$inputs/png-screen-2mp.png" PNG24:"$inputs/png-screen-24mp.png"
  photo16() { convert "$inputs/source.png" -resize "$2!" -depth 16 PNG48:"$inputs/$1.png"; }
  photo16 png-photo16-2mp 1632x1224
  photo16 png-photo16-8mp 3264x2448
  photo16 png-photo16-24mp 6000x4000
  rm -f "$inputs/screenshot.mvg"
  convert "$inputs/source.png" -resize '48x48!' -define icon:auto-resize=48,32,16 "$inputs/icon.ico"
  convert "$inputs/source.png" -resize '1632x1224!' -quality 90 "$inputs/webp-2mp.webp"
  convert "$inputs/source.png" -resize '4000x3000!' -quality 90 "$inputs/webp-12mp.webp"
  # An animation of 3000 full 240 x 180 frames, of which a thumbnail needs the first.
  "$native_gif" make "$inputs/gif-3000-frames.gif" 240 180 3000
  chmod 644 "$inputs/gif-3000-frames.gif"
  # ImageMagick writes no metafile; the benchmark program draws one with GDI.
  first=${presets[0]}
  "build/$first/wine-emulator.sh" "build/$first/bin/quorvel_bench.exe" --make-wmf "$(dos_path "$inputs/metafile.wmf")"
  rm -f "$inputs/source.png"
  echo "$recipe" >"$inputs/.recipe"
fi
files=(jpeg-0.3mp.jpg jpeg-2mp.jpg jpeg-6mp.jpg jpeg-12mp.jpg jpeg-24mp.jpg
       bmp-2mp.bmp bmp-12mp.bmp
       png-screen-2mp.png png-screen-8mp.png png-screen-24mp.png
       png-photo16-2mp.png png-photo16-8mp.png png-photo16-24mp.png
       icon.ico metafile.wmf
       webp-2mp.webp webp-12mp.webp gif-3000-frames.gif)
args=()
for f in "${files[@]}"; do args+=("$(dos_path "$inputs/$f")"); done

# ---- the native floors --------------------------------------------------------
median_of() {  # numbers on stdin, one a line: their median
  sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m }'
}
wall_median() {  # COMMAND...: median wall milliseconds of $reps runs after one warm-up
  local i t0 t1
  "$@"
  for ((i = 0; i < reps; i++)); do
    t0=$(date +%s%N)
    "$@"
    t1=$(date +%s%N)
    echo "$(((t1 - t0) / 1000))"
  done | median_of | awk '{ printf "%.3f", $1 / 1000 }'
}
# libjpeg-turbo's own decoder at 1/8.
djpeg_median() { wall_median djpeg -scale 1/8 -bmp -outfile /dev/null "$1"; }
# dwebp decodes the whole picture and writes nothing; its own decoding time (-v)
# and a decode scaled to the fitted size (-resize) go into the note.
dwebp_median() { local f=$1; shift; wall_median dwebp "$f" -quiet "$@"; }  # FILE [OPTIONS...]
dwebp_decode_median() {  # FILE: median of dwebp's own decoding times, ms
  local f=$1 i
  for ((i = 0; i <= reps; i++)); do
    dwebp "$f" -v 2>&1 | awk '/Time to decode picture/ { sub("s", "", $5); print $5 * 1000 }'
  done | tail -n "$reps" | median_of
}

psnr() {  # REFERENCE THUMBNAIL: dB, "inf" for identical pictures, "n/a" when unreadable
  local v
  v=$(compare -metric PSNR "$1" "$2" null: 2>&1 >/dev/null) || true
  case $v in ''|*[!0-9.a-z]*) echo n/a ;; *) echo "$v" ;; esac
}

csv=$out/results.csv
echo "target,input,megapixels,natural,fitted,baseline_ms,baseline_min_ms,baseline_max_ms,quorvel_ms,quorvel_min_ms,quorvel_max_ms,ratio,private_before_kb,baseline_peak_extra_kb,quorvel_peak_extra_kb,native_floor_ms,baseline_psnr_db,quorvel_psnr_db,decoder_ms,decoder_min_ms,decoder_max_ms,decoder_peak_extra_kb,decoder_psnr_db,quorvel_floor_ratio,note" >"$csv"

for p in "${presets[@]}"; do
  run=$out/$p
  rm -rf "$run"; mkdir -p "$run/thumbs" "$run/reference"
  echo "bench: $p, $reps repetitions after a warm-up, fitted to 200 x 200"
  "build/$p/wine-emulator.sh" "build/$p/bin/quorvel_bench.exe" --reps "$reps" \
    --out "$(dos_path "$run/thumbs")" "${args[@]}" | tr -d '\r' >"$run/raw.tsv"
  grep '^INFO' "$run/raw.tsv" | cut -f2- | sed 's/^/  /' || true

  for f in "${files[@]}"; do
    b=$(awk -F'\t' -v f="$f" '$1 == "RESULT" && $2 == f && $3 == "baseline"' "$run/raw.tsv")
    q=$(awk -F'\t' -v f="$f" '$1 == "RESULT" && $2 == f && $3 == "quorvel"' "$run/raw.tsv")
    d=$(awk -F'\t' -v f="$f" '$1 == "RESULT" && $2 == f && $3 == "decoder"' "$run/raw.tsv")
    [ -n "$b" ] || { echo "bench: no result for $f" >&2; continue; }
    IFS=$'\t' read -r _ _ _ bok bmed bmin bmax _ before bpeak natural fitted bthumb bnote <<<"$b"
    IFS=$'\t' read -r _ _ _ qok qmed qmin qmax _ _ qpeak _ _ qthumb qnote <<<"$q"
    IFS=$'\t' read -r _ _ _ dok dmed dmin dmax _ _ dpeak _ _ dthumb _ <<<"$d"
    mp=$(awk -v s="$natural" 'BEGIN { split(s, a, "x"); printf "%.2f", a[1] * a[2] / 1e6 }')
    floor=""
    extra=""
    case $f in
      *.jpg) floor=$(djpeg_median "$inputs/$f") ;;
      *.png) floor=$("$out/png_floor" "$reps" "$inputs/$f" | awk -F'\t' '$2 != "failed" { print $2 }') ;;
      *.webp)
        floor=$(dwebp_median "$inputs/$f")
        extra="dwebp: ${floor} ms wall, $(dwebp_decode_median "$inputs/$f") ms decoding (-v),"
        extra="$extra $(dwebp_median "$inputs/$f" -resize "${fitted%x*}" "${fitted#*x}") ms with -resize $fitted"
        ;;
      *.gif)
        timing=$("$native_gif" time "$inputs/$f" "$reps")
        floor=$(awk '$1 == "first" { print $2 }' <<<"$timing")
        extra="giflib native: first image $floor ms, the whole file (DGifSlurp) $(awk '$1 == "whole" { print $2 }' <<<"$timing") ms"
        ;;
    esac
    floor_ratio=""
    [ -n "$floor" ] && [ "$qok" = ok ] && floor_ratio=$(awk -v a="$qmed" -v b="$floor" 'BEGIN { if (b > 0) printf "%.2f", a / b }')
    bpsnr=n/a; qpsnr=n/a; dpsnr=n/a
    case $f in *.jpg|*.bmp|*.png|*.webp|*.gif)
      ref=$run/reference/$f.png
      convert "$inputs/$f[0]" -resize "$fitted!" "$ref"
      [ "$bok" = ok ] && bpsnr=$(psnr "$ref" "$run/thumbs/$bthumb")
      [ "$qok" = ok ] && qpsnr=$(psnr "$ref" "$run/thumbs/$qthumb")
      [ "$dok" = ok ] && dpsnr=$(psnr "$ref" "$run/thumbs/$dthumb")
      ;;
    esac
    note=$extra
    [ "$bok" = ok ] || note="${note:+$note; }baseline: $bnote"
    [ "$qok" = ok ] || note="${note:+$note; }quorvel: $qnote"
    if [ "$bok" != ok ]; then bmed=""; bmin=""; bmax=""; bpeak=""; fi
    if [ "$qok" != ok ]; then qmed=""; qmin=""; qmax=""; qpeak=""; fi
    if [ "$dok" != ok ]; then dmed=""; dmin=""; dmax=""; dpeak=""; fi
    ratio=""
    [ -n "$bmed" ] && [ -n "$qmed" ] && ratio=$(awk -v a="$qmed" -v b="$bmed" 'BEGIN { if (b > 0) printf "%.2f", a / b }')
    echo "$p,$f,$mp,$natural,$fitted,$bmed,$bmin,$bmax,$qmed,$qmin,$qmax,$ratio,$before,$bpeak,$qpeak,$floor,$bpsnr,$qpsnr,$dmed,$dmin,$dmax,$dpeak,$dpsnr,$floor_ratio,\"${note//\"/\'}\"" >>"$csv"
  done
done

# ---- the table -------------------------------------------------------------------
echo
echo "Times in ms: median [min-max] of $reps after a warm-up. Peak: private bytes above the"
echo "value at the start of the path, most of any repetition. PSNR of the picture band in dB."
echo "native: the floor on this machine outside Wine: djpeg -scale 1/8 (JPEG), the whole picture"
echo "decoded by the host's libspng $(dpkg-query -W -f='${Version}' libspng0 2>/dev/null) into the rows Quorvel asks for (PNG), dwebp"
echo "decoding the whole picture (WebP), the first image through giflib (GIF). Qv/nat: Quorvel's time"
echo "over the floor. Decoder alone: Quorvel's decoder for the format (JPEG, PNG, WebP, GIF) into a"
echo "bitmap of the fitted size, without the menu."
echo "Machine: $(nproc) cores. libjpeg-turbo $(cat build/third_party/libjpeg-turbo/source-package.txt 2>/dev/null)," \
  "SIMD: i686 $(cat build/third_party/libjpeg-turbo/i686-w64-mingw32/install/simd.txt 2>/dev/null || echo -)," \
  "x86_64 $(cat build/third_party/libjpeg-turbo/x86_64-w64-mingw32/install/simd.txt 2>/dev/null || echo -)."
echo "libwebp $(cat build/third_party/libwebp/source-package.txt 2>/dev/null), SIMD:" \
  "i686 $(cat build/third_party/libwebp/i686-w64-mingw32/install/simd.txt 2>/dev/null || echo -)," \
  "x86_64 $(cat build/third_party/libwebp/x86_64-w64-mingw32/install/simd.txt 2>/dev/null || echo -);" \
  "dwebp $(dwebp -version). giflib $(cat build/third_party/giflib/source-package.txt 2>/dev/null)."
awk -F, 'NR > 1 {
  split($0, q, "\""); note = q[2]
  if ($1 != last) {
    printf "\n== %s\n%-19s %6s %-8s %-23s %-23s %6s %8s %8s %8s %6s %-23s %8s %6s %6s %6s\n", $1, "input", "MP", "fitted",
      "OLE baseline", "Quorvel", "ratio", "peak OLE", "peak Qv", "native", "Qv/nat", "decoder alone", "peak dec",
      "dB OLE", "dB Qv", "dB dec"
    last = $1
  }
  b = $6 == "" ? "-" : sprintf("%.1f [%.1f-%.1f]", $6, $7, $8)
  v = $9 == "" ? "-" : sprintf("%.1f [%.1f-%.1f]", $9, $10, $11)
  d = $19 == "" ? "-" : sprintf("%.1f [%.1f-%.1f]", $19, $20, $21)
  printf "%-19s %6s %-8s %-23s %-23s %6s %8s %8s %8s %6s %-23s %8s %6s %6s %6s\n", $2, $3, $5, b, v,
    $12 == "" ? "-" : $12, $14 == "" ? "-" : $14 "K", $15 == "" ? "-" : $15 "K",
    $16 == "" ? "-" : sprintf("%.1f", $16), $24 == "" ? "-" : $24, d, $22 == "" ? "-" : $22 "K", dB($17), dB($18), dB($23)
  if (note != "") printf "%19s %s\n", "", note
}
function dB(v) { return v ~ /^[0-9.]+$/ ? sprintf("%.1f", v) : v }' "$csv"
echo
echo "CSV: $csv"

# ---- the chart: time against megapixels for the JPEGs, drawn by ImageMagick -------
font=$(fc-match -f '%{file}' IPAGothic 2>/dev/null || true)
awk -F, -v font="$font" '
  NR > 1 && $2 ~ /\.jpg$/ {
    n++; t[n] = $1; mp[n] = $3; b[n] = $6; q[n] = $9; d[n] = $16; e[n] = $19
    for (i = 6; i <= 19; i += 1) if ((i == 6 || i == 9 || i == 16 || i == 19) && $i + 0 > ymax) ymax = $i + 0
  }
  function X(v) { return 80 + v / 25 * 780 }
  function Y(v) { return 540 - v / ytop * 480 }
  function line(col, colour, dash, target,   i, pts) {
    pts = ""
    for (i = 1; i <= n; i++) if (t[i] == target) {
      v = col == 1 ? b[i] : col == 2 ? q[i] : col == 3 ? d[i] : e[i]
      if (v == "") continue
      pts = pts sprintf(" %.1f,%.1f", X(mp[i]), Y(v))
      printf "fill %s stroke none circle %.1f,%.1f %.1f,%.1f\n", colour, X(mp[i]), Y(v), X(mp[i]) + 4, Y(v)
    }
    if (pts != "") printf "push graphic-context\nfill none stroke %s stroke-width 2 %s polyline%s\npop graphic-context\n", colour, dash, pts
  }
  END {
    if (n == 0) exit
    step = 100; while (ymax / step > 8) step *= 2
    ytop = (int(ymax / step) + 1) * step
    print "viewbox 0 0 900 620"
    if (font != "") printf "font \"%s\"\n", font
    print "fill white rectangle 0,0 900,620"
    print "stroke black stroke-width 1 fill none line 80,540 860,540 line 80,540 80,60"
    for (v = 0; v <= 25; v += 5) printf "stroke black line %.1f,540 %.1f,546 stroke none fill black font-size 13 text %.1f,562 \"%d\"\n", X(v), X(v), X(v) - 5, v
    for (v = 0; v <= ytop; v += step) printf "stroke #dddddd line 80,%.1f 860,%.1f stroke none fill black font-size 13 text 30,%.1f \"%d\"\n", Y(v), Y(v), Y(v) + 4, v
    print "stroke none fill black font-size 15 text 380,590 \"megapixels (JPEG)\""
    print "font-size 15 text 20,40 \"time to the picture, ms (median)\""
    split("win32 win64", tg, " ")
    for (k = 1; k <= 2; k++) {
      dash = k == 1 ? "" : "stroke-dasharray 8 5"
      line(1, "#d62728", dash, tg[k]); line(2, "#1f77b4", dash, tg[k]); line(3, "#2ca02c", dash, tg[k])
      line(4, "#9467bd", dash, tg[k])
    }
    print "stroke none fill #d62728 font-size 13 text 110,80 \"OLE baseline\""
    print "fill #1f77b4 text 110,98 \"Quorvel (hook to face)\""
    print "fill #2ca02c text 110,116 \"djpeg -scale 1/8 (native)\""
    print "fill #9467bd text 110,134 \"JPEG decoder alone\""
    print "fill black text 110,152 \"solid: win32, dashed: win64\""
  }' "$csv" >"$out/chart.mvg"
if [ -s "$out/chart.mvg" ]; then
  convert -size 900x620 xc:white -draw "$(cat "$out/chart.mvg")" "$out/chart.png"
  echo "Chart: $out/chart.png"
fi

#!/usr/bin/env bash
# Builds Quorvel for 32- and 64-bit Windows into dist/ and shows it working.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for p in win32 win64; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
done
echo "Built:"
ls -l dist/win32 dist/win64

# Until the menu can be shown, show its picture item: the thumbnail that the
# renderer draws for a generated photo, under Wine, saved as a PNG.
out=build/demo
mkdir -p "$out"
sample="$out/夕焼けの写真.jpg"
convert -seed 3 -size 640x480 plasma:orange-purple -blur 0x2 -quality 90 "$sample"
dos() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); printf 'Z:%s' "${p//\//\\}"; }
rm -f "$out/thumbnail.bmp" "$out/thumbnail.png"
bash scripts/wine-run.sh build/win64 build/win64/bin/thumbnail_demo.exe \
  "$(dos "$sample")" "$(dos "$out")\\thumbnail.bmp"
convert "$out/thumbnail.bmp" "$out/thumbnail.png" && rm -f "$out/thumbnail.bmp"
echo "Thumbnail of $sample (the picture item's face, default settings):"
echo "  $(pwd)/$out/thumbnail.png"

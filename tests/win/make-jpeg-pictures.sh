#!/usr/bin/env bash
# Test pictures for the JPEG decoder, made with ImageMagick (and cjpeg for restart
# markers): a picture of four coloured quarters, red, green / blue, white, in the
# encodings and sizes the decoder must handle.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/quad-picture.sh"
out=$1
mkdir -p "$out"
quad 400x300 "$out/quad.png"
convert "$out/quad.png" -quality 92 "$out/baseline.jpg"
convert "$out/quad.png" -quality 92 -interlace JPEG "$out/progressive.jpg"
convert "$out/quad.png" -quality 92 -colorspace Gray "$out/gray.jpg"
convert "$out/quad.png" -quality 92 -colorspace CMYK "$out/cmyk.jpg"
convert "$out/quad.png" ppm:- | cjpeg -quality 92 -restart 1 -outfile "$out/restart.jpg"
for s in 4000x3000 1600x1200 800x600 200x150 100x75; do
  quad "$s" "$out/quad-$s.png"
  convert "$out/quad-$s.png" -quality 92 "$out/size-$s.jpg"
  rm -f "$out/quad-$s.png"
done
# Bigger than the decoder's read blocks many times over: grain makes the scan
# long (about 1.8 MB), the quarters stay plain after reduction.
quad 1600x1200 "$out/quad-1600x1200.png"
convert "$out/quad-1600x1200.png" -attenuate 1 +noise Gaussian -quality 92 "$out/grainy-1600x1200.jpg"
convert "$out/quad-1600x1200.png" -quality 92 -interlace JPEG "$out/progressive-1600x1200.jpg"
rm -f "$out/quad-1600x1200.png"
# The same quarters as a bitmap, for a file with a JPEG name that the JPEG
# decoder does not read.
convert "$out/quad.png" BMP3:"$out/quad.bmp"
echo "not a picture" >"$out/text.jpg"
touch "$out/.stamp"

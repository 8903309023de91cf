#!/usr/bin/env bash
# Test pictures for the WebP and GIF decoders, made with ImageMagick:
#   make-webp-gif-pictures.sh OUTDIR
# quad.* are four coloured quarters, red, green / blue, white; *.rgb files are
# ImageMagick's own decoding (raw 8-bit RGB rows, transparency over magenta) of
# the picture named before the dash, at the size after it, for comparing pixels.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/quad-picture.sh"
out=$1
mkdir -p "$out"
cd "$out"
square() {  # FILE [OPTIONS...]: 64 x 64, an opaque blue square in its middle half, transparent around it
  local f=$1
  shift
  convert -size 64x64 xc:none -fill 'rgb(0,128,255)' -draw 'rectangle 16,16 47,47' "$@" "$f"
}
quad 400x300 quad.png

# ---- WebP
convert quad.png -quality 90 quad-lossy.webp
convert quad.png -define webp:lossless=true quad-lossless.webp
square square-lossy.webp -quality 90
square square-lossless.webp -define webp:lossless=true
convert -size 64x48 xc:'rgba(20,60,220,0.5)' -define webp:lossless=true half-alpha.webp
# Three frames: the first is red.
convert -delay 10 -size 80x60 xc:'rgb(220,20,20)' xc:'rgb(20,20,220)' xc:'rgb(20,200,20)' -loop 0 \
  -define webp:lossless=true animated.webp
# A small lossless still whose bitstream the tests wrap into an animation frame.
convert -size 20x10 xc:'rgb(20,20,220)' -define webp:lossless=true blue-20x10.webp
# Photo-like detail, and ImageMagick's reduction of its own decoding of it.
convert -seed 7 -size 300x200 plasma:fractal -blur 0x1 \
  \( -size 300x200 pattern:checkerboard -colorspace sRGB \) -compose overlay -composite photo.png
convert photo.png -quality 90 photo.webp
convert photo.webp -resize '200x133!' -depth 8 rgb:photo.webp-200x133.rgb

# ---- GIF
convert quad.png -resize '64x48!' -colors 4 +dither quad.gif
square square.gif
# 64 rows of distinct greys, stored row after row and interlaced.
convert -size 16x64 gradient:black-white rows.gif
convert -size 16x64 gradient:black-white -interlace GIF rows-interlaced.gif
convert rows.gif -depth 8 rgb:rows.gif-16x64.rgb
convert -delay 10 -size 40x30 xc:'rgb(220,20,20)' xc:'rgb(20,20,220)' xc:'rgb(20,200,20)' -loop 0 animated.gif
# A 20 x 10 image at (30, 20) of a 64 x 48 logical screen.
convert -size 20x10 xc:'rgb(20,20,220)' -repage 64x48+30+20 small-frame.gif
# ImageMagick's own decoding at the natural size (first frames of the animations).
for f in quad-lossy.webp:400x300 quad-lossless.webp:400x300 'animated.webp[0]':80x60 quad.gif:64x48 \
         'animated.gif[0]':40x30; do
  name=${f%%:*}
  convert "$name" -depth 8 rgb:"${name%\[0\]}-${f##*:}.rgb"
done
# ... and of the ones with transparency, laid over magenta.
for f in square-lossy.webp:64x64 square-lossless.webp:64x64 half-alpha.webp:64x48 square.gif:64x64; do
  convert "${f%%:*}" -background magenta -flatten -depth 8 rgb:"${f%%:*}-${f##*:}.rgb"
done
touch .stamp

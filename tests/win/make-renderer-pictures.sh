#!/usr/bin/env bash
# Makes the renderer tests' pictures with ImageMagick: make-renderer-pictures.sh OUTDIR
# Solid colours make the expected pixels plain; photo.jpg is photo-like
# (smooth gradients and fine detail) and photo-200x133.rgb is ImageMagick's
# reduction of that same file, raw 8-bit RGB rows, for comparing downscaling.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
convert -size 64x48 xc:'rgb(200,30,40)' BMP3:red.bmp
convert -size 64x48 xc:'rgb(30,40,200)' -quality 95 blue.jpg
convert -size 64x48 xc:'rgb(30,200,40)' green.gif
# 32 x 32 icon with an alpha channel: an opaque square on transparency.
convert -size 32x32 xc:none -fill 'rgb(0,128,255)' -draw 'rectangle 8,8 23,23' alpha.ico
convert -seed 7 -size 300x200 plasma:fractal -blur 0x1 \
  \( -size 300x200 pattern:checkerboard -colorspace sRGB \) -compose overlay -composite \
  -quality 92 photo.jpg
convert photo.jpg -resize '200x133!' -depth 8 rgb:photo-200x133.rgb
# The same photo for the system's loader, which GDI reduces when it draws:
# each with ImageMagick's reduction of that file.
convert photo.jpg BMP3:photo.bmp
convert photo.jpg PNG24:photo.png
for f in photo.bmp photo.png; do convert "$f" -resize '200x133!' -depth 8 "rgb:${f%.*}-${f##*.}-200x133.rgb"; done
# Formats for the imaging component (TIFF, which the system's loader lacks)
# and the PNG kinds: with and without alpha, 16 bits a sample, a palette.
convert -size 64x48 xc:'rgb(160,90,20)' -compress lzw orange.tif
convert -size 32x32 xc:none -fill 'rgb(0,128,255)' -draw 'rectangle 8,8 23,23' -depth 8 alpha.tif
convert -size 32x32 xc:none -fill 'rgb(0,128,255)' -draw 'rectangle 8,8 23,23' \
  -define tiff:alpha=associated -depth 8 alpha-associated.tif
convert -size 64x48 xc:'rgba(20,60,220,0.5)' -depth 8 half-alpha.tif
convert -size 64x48 xc:'rgb(160,90,20)' PNG24:orange.png
convert -size 32x32 xc:none -fill 'rgb(0,128,255)' -draw 'rectangle 8,8 23,23' PNG32:alpha.png
convert -size 64x48 xc:'rgb(160,90,20)' -depth 16 PNG48:deep.png
convert -size 64x48 xc:'rgb(160,90,20)' -fill 'rgb(20,60,220)' -draw 'rectangle 60,0 63,3' PNG8:palette.png
convert -size 32x32 xc:none -fill 'rgb(0,128,255)' -draw 'rectangle 8,8 23,23' transparent.gif
# More PNG kinds, as another encoder writes them: interlaced, gray with alpha at
# 16 bits, a palette with a transparent entry, half coverage.
convert -size 64x48 xc:'rgb(160,90,20)' -interlace PNG PNG24:interlaced.png
convert -size 32x32 xc:none -fill 'rgb(128,128,128)' -draw 'rectangle 8,8 23,23' -colorspace gray \
  -depth 16 -define png:color-type=4 -define png:bit-depth=16 gray-alpha.png
convert -size 32x32 xc:none -fill 'rgb(0,128,255)' -draw 'rectangle 8,8 23,23' PNG8:palette-alpha.png
convert -size 64x48 xc:'rgba(20,60,220,0.5)' PNG32:half-alpha.png
# Larger ones to break (photo.png too): their pixel data span many chunks and strips.
convert photo.jpg -compress lzw photo.tif
touch "$out/.stamp"

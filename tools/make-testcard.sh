#!/usr/bin/env bash
# Draws the sample picture of the demo and the menuhost test: a 320 x 240
# test card of four solid quadrants (red, green / blue, yellow) with a white
# disc in the middle, so a thumbnail of it can be found, measured and checked
# for orientation on a screenshot.
#   make-testcard.sh OUT.bmp
set -euo pipefail
convert -size 320x240 xc:black +antialias \
  -fill '#ff0000' -draw 'rectangle 0,0 159,119' \
  -fill '#00ff00' -draw 'rectangle 160,0 319,119' \
  -fill '#0000ff' -draw 'rectangle 0,120 159,239' \
  -fill '#ffff00' -draw 'rectangle 160,120 319,239' \
  -antialias -fill white -stroke black -strokewidth 6 -draw 'circle 160,120 160,78' \
  -type truecolor "BMP3:$1"

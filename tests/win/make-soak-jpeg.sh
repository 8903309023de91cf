#!/usr/bin/env bash
# A 24-megapixel photo-sized JPEG for the soak: make-soak-jpeg.sh FILE
# One colour above, noise below (so the scan data is as heavy as a photo's).
set -euo pipefail
mkdir -p "$(dirname "$1")"
convert -size 6000x4000 xc:'rgb(10,150,90)' \( -size 6000x1500 xc:gray +noise Random \) \
  -geometry +0+2500 -composite -quality 90 "$1"

#!/usr/bin/env bash
# Draws the installer's icon, a framed landscape picture, and writes it as a
# .ico file holding a 32 x 32 and a 16 x 16 image of 16 colours (4 bits per
# pixel; the area outside the frame is transparent). Only colours of the
# standard 16-colour palette are used, drawn without antialiasing, so the
# quantisation to 16 colours keeps them as they are.
#   make-icon.sh OUTPUT.ico
set -euo pipefail
out=$1
convert_bin=${CONVERT:-convert}

"$convert_bin" \
  +antialias \
  \( -size 32x32 xc:none \
     -fill black  -draw 'rectangle 1,2 30,29' \
     -fill olive  -draw 'rectangle 2,3 29,28' \
     -fill yellow -draw 'line 2,3 29,3' -draw 'line 2,3 2,28' \
     -fill aqua   -draw 'rectangle 6,7 25,24' \
     -fill white  -draw 'rectangle 8,10 12,11' -draw 'rectangle 10,9 11,9' \
     -fill yellow -draw 'circle 20,11 20,13' \
     -fill green  -draw 'polygon 6,24 6,19 11,15 16,19 20,16 25,20 25,24' \
     -fill lime   -draw 'polygon 6,24 6,22 12,19 18,22 25,21 25,24' \
     -fill black  -draw 'line 6,6 25,6' -draw 'line 5,6 5,25' \
     -fill white  -draw 'line 6,25 26,25' -draw 'line 26,6 26,25' \) \
  \( -size 16x16 xc:none \
     -fill black  -draw 'rectangle 0,1 15,14' \
     -fill olive  -draw 'rectangle 1,2 14,13' \
     -fill yellow -draw 'line 1,2 14,2' -draw 'line 1,2 1,13' \
     -fill aqua   -draw 'rectangle 3,4 12,11' \
     -fill yellow -draw 'rectangle 9,5 10,6' \
     -fill green  -draw 'polygon 3,11 3,9 6,7 8,9 10,8 12,10 12,11' \
     -fill lime   -draw 'line 3,11 12,11' \) \
  -colors 16 "$out"

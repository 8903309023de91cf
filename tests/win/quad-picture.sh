# Sourced by the picture scripts: quad WxH FILE draws, with ImageMagick, the
# picture of four coloured quarters the decoder tests look for: red, green /
# blue, white.
quad() {
  local w=${1%x*} h=${1#*x}
  convert -size "$1" xc:white \
    -fill '#e01010' -draw "rectangle 0,0 $((w / 2 - 1)),$((h / 2 - 1))" \
    -fill '#10c010' -draw "rectangle $((w / 2)),0 $((w - 1)),$((h / 2 - 1))" \
    -fill '#1010e0' -draw "rectangle 0,$((h / 2)) $((w / 2 - 1)),$((h - 1))" "$2"
}

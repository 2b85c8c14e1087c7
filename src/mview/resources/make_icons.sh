#!/bin/sh
# Makes the viewer's two built-in icons (180 x 240, 8 bits per channel with
# alpha) with ImageMagick: 1000 a generic document, 1001 a missing file.
# Run from this folder; the PNGs are committed beside it.
set -e
doc() {
  convert -size 180x240 xc:none \
    -fill white -stroke '#606060' -strokewidth 4 \
    -draw 'polygon 20,10 125,10 165,50 165,230 20,230' \
    -fill '#d8d8d8' -draw 'polygon 125,10 125,50 165,50' \
    "$@"
}
doc -stroke '#9a9a9a' -strokewidth 6 \
  -draw 'line 45,95 140,95' -draw 'line 45,125 140,125' -draw 'line 45,155 140,155' \
  -draw 'line 45,185 110,185' \
  -define png:color-type=6 PNG32:file_icon_1000.png
doc -stroke '#d02020' -strokewidth 14 \
  -draw 'line 50,90 135,185' -draw 'line 135,90 50,185' \
  -define png:color-type=6 PNG32:missing_file_icon_1001.png

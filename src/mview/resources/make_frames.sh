#!/bin/sh
# Makes the four preset thumbnail frames with ImageMagick. White parts take
# the colour the viewer tints them with; the openings match the thumbnail
# rectangles of the preset list (left, top, right, bottom).
# Run from this folder; the PNGs are committed beside it.
set -e
# 0: 162 x 159, RGB with alpha, a rounded card with a shadow; opening (18, 29, 140, 119).
convert -size 162x159 xc:none \
  -fill '#00000040' -draw 'roundrectangle 6,6 159,156 12,12' \
  -fill white -stroke '#a0a0a0' -strokewidth 2 -draw 'roundrectangle 2,2 155,152 12,12' \
  -stroke none -fill '#d0d0d0' -draw 'rectangle 16,27 141,120' \
  -fill '#404040' -draw 'rectangle 18,29 139,118' \
  -define png:color-type=6 -density 300 -units PixelsPerInch PNG32:preset_frame_2000.png
# 1: 112 x 100, RGB, a passe-partout; opening (13, 1, 95, 98).
convert -size 112x100 xc:white \
  -fill '#c0c0c0' -draw 'rectangle 11,0 96,99' \
  -fill '#303030' -draw 'rectangle 13,1 94,97' \
  -fill '#e8e8e8' -draw 'rectangle 100,10 108,90' \
  -define png:color-type=2 -density 300 -units PixelsPerInch PNG24:preset_frame_2001.png
# 2: 163 x 108, palette with entry 0 transparent, a film strip; opening (30, 14, 147, 92).
convert -size 163x108 xc:none \
  -fill white -draw 'rectangle 10,4 157,103' \
  -fill '#202020' -draw 'rectangle 30,14 146,91' \
  -fill none -stroke '#808080' -draw 'rectangle 10,4 157,103' \
  -stroke none -fill none -draw 'rectangle 14,10 22,18' -draw 'rectangle 14,90 22,98' \
  -define png:color-type=3 -define png:bit-depth=8 -density 300 -units PixelsPerInch \
  PNG8:preset_frame_2002.png
# 3: 150 x 150, palette, a bevelled square; opening (17, 17, 131, 131).
convert -size 150x150 xc:white \
  -fill '#909090' -draw 'polygon 0,149 149,149 149,0 140,9 140,140 9,140' \
  -fill '#d8d8d8' -draw 'rectangle 15,15 132,132' \
  -fill '#303030' -draw 'rectangle 17,17 130,130' \
  -define png:color-type=3 -define png:bit-depth=8 -density 300 -units PixelsPerInch \
  PNG8:preset_frame_2003.png

#!/usr/bin/env bash
# Draws the example icon and side picture with ImageMagick (a star on a
# purple-to-orange ground). The results are kept in the tree.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 92x302 gradient:'#5b2a86'-'#f28c28' -fill '#ffffff' -stroke '#3a1a56' -strokewidth 3 \
  -draw 'circle 46,70 46,36' -fill '#f28c28' \
  -draw 'polygon 46,44 54,62 74,62 58,74 64,94 46,82 28,94 34,74 18,62 38,62' \
  +dither -colors 16 -type Palette -compress RLE BMP3:brand.bmp
python3 ../../../resources/trim_palette.py brand.bmp
convert -size 64x64 xc:none -fill '#5b2a86' -draw 'roundrectangle 2,2 61,61 12,12' \
  -fill '#f28c28' -stroke white -strokewidth 2 \
  -draw 'polygon 32,8 38,24 56,24 42,35 47,53 32,42 17,53 22,35 8,24 26,24' "$tmp/brand.png"
convert "$tmp/brand.png" -define icon:auto-resize=32,16 brand.ico

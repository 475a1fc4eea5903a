#!/usr/bin/env bash
# Draws the program's icon and side bitmap (our own art, from primitives) with
# ImageMagick. The results are kept in the tree; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"

# A parcel with an arrow going into it, drawn on a 256-pixel canvas.
parcel() {
  convert -size 256x256 xc:none \
    -fill '#c8873a' -stroke '#5a3512' -strokewidth 6 \
    -draw 'polygon 40,110 128,150 128,238 40,198' \
    -fill '#e0a255' -draw 'polygon 216,110 128,150 128,238 216,198' \
    -fill '#8a5522' -draw 'polygon 40,110 128,70 216,110 128,150' \
    -fill '#f2d9a8' -stroke '#5a3512' -strokewidth 4 \
    -draw 'polygon 40,110 10,80 98,40 128,70' \
    -draw 'polygon 216,110 246,80 158,40 128,70' \
    -fill '#2f9e44' -stroke '#14532d' -strokewidth 6 \
    -draw 'polygon 104,4 152,4 152,60 182,60 128,118 74,60 104,60' \
    "$1"
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
parcel "$tmp/parcel.png"
for s in 16 32; do convert "$tmp/parcel.png" -resize ${s}x${s} "$tmp/icon$s.png"; done
# Flat colours: 16 of them keep the icon small (the stub has a size budget).
for s in 16 32; do
  convert "$tmp/icon$s.png" -depth 8 rgba:"$tmp/icon$s.rgba"
done
python3 make_icon.py qelsfx.ico 16:"$tmp/icon16.rgba" 32:"$tmp/icon32.rgba"

# The side bitmap of the start and licence dialogs: 61 x 186 dialog units at
# the dialogs' 8-point font.
# Rows of few colours: the bitmap is stored run-length coded.
convert -size 92x302 gradient:'#16324f'-'#2a8c82' \
  \( "$tmp/parcel.png" -resize 72x72 \) -geometry +10+24 -composite \
  -dither None -colors 16 -compress RLE BMP3:qelsfx.bmp
python3 trim_palette.py qelsfx.bmp

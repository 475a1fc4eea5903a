#!/usr/bin/env python3
"""Cuts the colour table of an 8-bit BMP down to the entries its pixels use.
ImageMagick writes all 256 entries even for a 16-colour image; the unused 960
bytes would land in the self-extractor, which has a size budget."""
import struct, sys

path = sys.argv[1]
data = open(path, "rb").read()
offset, header = struct.unpack_from("<II", data, 10)
bpp, compression = struct.unpack_from("<HI", data, 28)
if bpp != 8 or compression not in (0, 1):
    sys.exit(f"{path}: not an 8-bit plain or RLE8 bitmap")
pixels = data[offset:]
used = 0
if compression == 0:
    used = max(pixels) + 1
else:
    i = 0
    while i + 1 < len(pixels):
        count, value = pixels[i], pixels[i + 1]
        i += 2
        if count:
            used = max(used, value + 1)
        elif value == 2:
            i += 2
        elif value > 2:
            used = max([used] + [p + 1 for p in pixels[i:i + value]])
            i += value + (value & 1)
table = 14 + header
out = bytearray(data[:table] + data[table:table + 4 * used] + pixels)
struct.pack_into("<I", out, 2, len(out))
struct.pack_into("<I", out, 10, table + 4 * used)
struct.pack_into("<II", out, 46, used, used)  # colours used, colours important
open(path, "wb").write(out)

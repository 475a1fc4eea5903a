#!/usr/bin/env python3
"""Writes a 4-bit icon file (16 colours, transparency in the AND mask) from
RGBA images given as WIDTH:RAWFILE pairs; ImageMagick drops the mask of
palette icons, so the icon is put together here."""
import struct, sys

# The parcel's own colours; every opaque pixel takes the nearest of them.
ART = [bytes.fromhex(c) for c in ("c8873a", "5a3512", "e0a255", "8a5522", "f2d9a8", "2f9e44", "14532d")]

def nearest(p):
    return min(ART, key=lambda c: sum((a - b) ** 2 for a, b in zip(c, p[:3])))

def image(size, raw):
    px = [raw[i:i + 4] for i in range(0, len(raw), 4)]
    px = [nearest(p) + bytes([p[3]]) for p in px]
    colours = []
    for p in px:
        if p[3] >= 128 and p[:3] not in colours:
            colours.append(p[:3])
    if len(colours) > 15:
        sys.exit("more than 15 colours; quantise first")
    palette = [b"\0\0\0"] + colours            # index 0: behind the mask
    index = [palette.index(p[:3]) if p[3] >= 128 else 0 for p in px]
    rows = []
    for y in reversed(range(size)):            # bottom-up
        row = index[y * size:(y + 1) * size]
        xor = bytes((row[x] << 4) | row[x + 1] for x in range(0, size, 2))
        rows.append(xor + b"\0" * (-len(xor) % 4))
    mask = []
    for y in reversed(range(size)):
        bits = 0
        out = b""
        for x in range(size):
            bits = (bits << 1) | (1 if px[y * size + x][3] < 128 else 0)
            if x % 8 == 7:
                out += bytes([bits]); bits = 0
        mask.append(out + b"\0" * (-len(out) % 4))
    pal = b"".join(bytes([c[2], c[1], c[0], 0]) for c in palette) + b"\0\0\0\0" * (16 - len(palette))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    return header + pal + b"".join(rows) + b"".join(mask)

out, pairs = sys.argv[1], sys.argv[2:]
images = [(int(s), image(int(s), open(f, "rb").read())) for s, f in (p.split(":") for p in pairs)]
data = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, img in images:
    data += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(img), offset)
    offset += len(img)
open(out, "wb").write(data + b"".join(img for _, img in images))

/*
 * Expands the compact name encoding. A high byte comes first, then flag bytes whose 2-bit fields,
 * read from the top, each pick the operation for the next unit or run of units.
 */
#include "archive/name_decoder.h"

size_t DecodeCompactName(const uint8_t* narrow, const uint8_t* enc, size_t encSize, WideChar* dest,
                         size_t maxUnits) {
  if (maxUnits == 0) return 0;
  // Operands missing at the end of the field read as zero, which is what the
  // terminator after the name field supplies; nothing past the field is read.
  auto at = [enc, encSize](size_t i) -> unsigned { return i < encSize ? enc[i] : 0u; };
  const unsigned high = at(0);
  size_t p = 1;
  size_t d = 0;
  unsigned flags = 0;
  int flagBits = 0;
  while (p < encSize && d < maxUnits) {
    if (flagBits == 0) {
      flags = at(p++);
      flagBits = 8;
    }
    // 0 takes a byte as is, 1 puts the high byte above it, 2 takes a little-endian 16-bit unit,
    // and 3 copies len + 2 narrow bytes from the same positions, optionally shifted by a
    // correction byte.
    switch (flags >> 6) {
      case 0:
        dest[d++] = static_cast<WideChar>(at(p++));
        break;
      case 1:
        dest[d++] = static_cast<WideChar>(at(p++) + (high << 8));
        break;
      case 2:
        dest[d++] = static_cast<WideChar>(at(p) + (at(p + 1) << 8));
        p += 2;
        break;
      default: {
        unsigned len = at(p++);
        if (len & 0x80) {
          unsigned correction = at(p++);
          for (len = (len & 0x7F) + 2; len > 0 && d < maxUnits; len--, d++)
            dest[d] = static_cast<WideChar>(((narrow[d] + correction) & 0xFF) + (high << 8));
        } else {
          for (len += 2; len > 0 && d < maxUnits; len--, d++) dest[d] = static_cast<WideChar>(narrow[d]);
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
  }
  // When dest filled up, the last unit gives way to the terminator.
  if (d >= maxUnits) d = maxUnits - 1;
  dest[d] = 0;
  return d;
}

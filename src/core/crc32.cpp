#include "core/crc32.h"

#include <cstring>

namespace {
// Slicing-by-8: entry [k][i] extends [k-1][i] by one zero byte. Row 0 is the
// classic table.
uint32_t gTable[8][256];

void Build() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    gTable[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (int k = 1; k < 8; k++) gTable[k][i] = (gTable[k - 1][i] >> 8) ^ gTable[0][gTable[k - 1][i] & 0xFF];
}
}  // namespace

void BuildCrc32Table() {
  if (gTable[0][1] == 0) Build();
}

const uint32_t* Crc32Table() {
  BuildCrc32Table();
  return gTable[0];
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t count) {
  if (gTable[0][1] == 0) Build();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (; count > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; count--) crc = gTable[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  while (count >= 8) {
    uint32_t a = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    uint32_t b = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    a ^= crc;
    crc = gTable[7][a & 0xFF] ^ gTable[6][(a >> 8) & 0xFF] ^ gTable[5][(a >> 16) & 0xFF] ^ gTable[4][a >> 24] ^
          gTable[3][b & 0xFF] ^ gTable[2][(b >> 8) & 0xFF] ^ gTable[1][(b >> 16) & 0xFF] ^ gTable[0][b >> 24];
    p += 8;
    count -= 8;
  }
  while (count--) crc = gTable[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

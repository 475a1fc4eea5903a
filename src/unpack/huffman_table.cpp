#include "unpack/huffman_table.h"

#include <cstring>

void HuffmanTable::Build(const uint8_t* lengths, uint32_t count) {
  if (count > HuffmanMaxSymbols) count = HuffmanMaxSymbols;
  uint32_t lengthCount[16] = {};
  for (uint32_t i = 0; i < count; ++i) lengthCount[lengths[i] & 0x0F]++;
  std::memset(Symbols, 0, sizeof(Symbols));

  lengthCount[0] = 0;
  Limits[0] = 0;
  FirstIndex[0] = 0;
  uint32_t n = 0;
  for (uint32_t l = 1; l < 16; ++l) {
    n = 2 * (n + lengthCount[l]);
    // At most 299 symbols keep n far below 2^32 even for over-subscribed sets.
    uint32_t limit = n << (15 - l);
    if (limit > 0xFFFF) limit = 0xFFFF;
    Limits[l] = limit;
    FirstIndex[l] = FirstIndex[l - 1] + lengthCount[l - 1];
  }

  uint32_t next[16];
  std::memcpy(next, FirstIndex, sizeof(next));
  for (uint32_t s = 0; s < count; ++s) {
    uint32_t l = lengths[s] & 0x0F;
    if (l != 0) Symbols[next[l]++] = uint16_t(s);
  }
  SymbolCount = count;

  // Limits of lengths up to QuickBits are multiples of 2^(16 - length) (or
  // 0xFFFF), so the top QuickBits of a peek fix both length and index.
  for (uint32_t p = 0; p < (1u << HuffmanQuickBits); ++p) {
    uint32_t v = p << (16 - HuffmanQuickBits);
    uint16_t entry = 0;
    for (uint32_t l = 1; l <= HuffmanQuickBits; ++l) {
      if (v < Limits[l]) {
        uint32_t index = FirstIndex[l] + ((v - Limits[l - 1]) >> (16 - l));
        uint32_t symbol = index < count ? Symbols[index] : Symbols[0];
        entry = uint16_t((symbol << 4) | l);
        break;
      }
    }
    Quick[p] = entry;
  }
}

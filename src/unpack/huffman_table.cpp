#include "unpack/huffman_table.h"

#include <cstring>

namespace {
// True when none of the 8 lengths at `p` gives a code.
bool NoCodes(const uint8_t* p) {
  uint32_t a, b;
  std::memcpy(&a, p, 4);
  std::memcpy(&b, p + 4, 4);
  return ((a | b) & 0x0F0F0F0Fu) == 0;
}
}  // namespace

void HuffmanTable::Build(const uint8_t* lengths, uint32_t count, const uint32_t* values) {
  if (count > HuffmanMaxSymbols) count = HuffmanMaxSymbols;
  Values = values;
  // Most symbols of a small file's tables have no code, and they come in
  // runs (the bytes no text uses): eight lengths of 0 are passed over at
  // once, and the sorting below goes through a list of the symbols with a
  // code. Counting and sorting took half of the tables' time there.
  uint32_t lengthCount[16] = {};
  uint16_t coded[HuffmanMaxSymbols];
  uint32_t codedCount = 0;
  for (uint32_t i = 0; i < count; i += 8) {
    uint32_t n = count - i < 8 ? count - i : 8;
    if (n == 8 && NoCodes(lengths + i)) continue;
    for (uint32_t k = i; k < i + n; ++k) {
      uint32_t l = lengths[k] & 0x0F;
      lengthCount[l]++;
      coded[codedCount] = uint16_t(k);
      codedCount += l != 0;
    }
  }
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
  for (uint32_t j = 0; j < codedCount; ++j) {
    uint32_t s = coded[j];
    Symbols[next[lengths[s] & 0x0F]++] = uint16_t(s);
  }
  SymbolCount = count;

  // Codes longer than the table's bits take the search; with no code
  // longer, the limits above the longest stay equal, and peeks past the last
  // code reach the search as they would from a full-size table.
  uint32_t bits = HuffmanQuickBits;
  while (bits > 1 && lengthCount[bits] == 0) --bits;
  QuickBits = bits;

  // Limits of lengths up to QuickBits are multiples of 2^(16 - length) (or
  // 0xFFFF), so the top QuickBits of a peek fix both length and index. The
  // limits never decrease, so each length owns one run of peeks: the first
  // length whose limit lies above a peek is the one of that run. One pass per
  // run rather than a search per peek: a table is built for every file of a
  // non-solid archive, and that search was most of extracting small files.
  const uint32_t shift = 16 - bits;
  uint32_t p = 0;
  for (uint32_t l = 1; l <= bits; ++l) {
    const uint32_t end = (Limits[l] + (1u << shift) - 1) >> shift;
    // A code of this length covers `step` peeks. The run starts at a multiple
    // of it (a limit below is a multiple of 2^(17 - l), or the cap that ends
    // every run), so each code fills one aligned group.
    const uint32_t step = 1u << (bits - l);
    while (p < end) {
      uint32_t index = FirstIndex[l] + (((p << shift) - Limits[l - 1]) >> (16 - l));
      uint32_t symbol = index < count ? Symbols[index] : Symbols[0];
      const uint32_t entry = ((values != nullptr ? values[symbol] : symbol) << 4) | l;
      uint32_t stop = (p & ~(step - 1)) + step;
      if (stop > end) stop = end;
      for (; p < stop; ++p) Quick[p] = entry;
    }
  }
  for (; p < (1u << bits); ++p) Quick[p] = 0;
}

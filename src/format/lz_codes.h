#pragma once
#include <array>
#include <cstdint>

// The LZ bit stream of compression versions 29 and 36: the window, the
// alphabets of the five Huffman tables, the meaning of each main symbol and
// the length and distance slots. The decoder's loop reads these as
// compile-time constants; keep them constexpr.

// The compression versions (a file header's UnpackVersion) that pack data
// as this stream.
constexpr uint8_t PackVersion29 = 29;
constexpr uint8_t PackVersion36 = 36;

constexpr uint32_t WindowSize = 0x400000;  // 4 MB
constexpr uint32_t WindowMask = WindowSize - 1;

// Alphabet sizes, in the order the code lengths are sent.
constexpr int LzMainSymbols = 299;
constexpr int LzDistSymbols = 60;
constexpr int LzLowDistSymbols = 17;
constexpr int LzRepLenSymbols = 28;
constexpr int LzTableLengths = LzMainSymbols + LzDistSymbols + LzLowDistSymbols + LzRepLenSymbols;
// The code-length code that sends them, and the longest code of any table.
constexpr int LzCodeLenSymbols = 20;
constexpr int LzMaxCodeBits = 15;

// Main symbols: 0-255 are literals, then:
constexpr int LzEndOfBlock = 256;
constexpr int LzFilterRecord = 257;
constexpr int LzRepeatLast = 258;    // the last match again
constexpr int LzOldDistFirst = 259;  // 259-262: one of the four last distances
constexpr int LzShortFirst = 263;    // 263-270: length 2 at a near distance
constexpr int LzMatchFirst = 271;    // 271-298: a new match, by length slot

// A low-distance symbol that repeats the last low bits (16 times in all).
constexpr int LzLowDistRepeat = 16;
constexpr int LzLowDistRepeatCount = 15;

// Length slots: a new match is LengthBase + 3 plus the extra bits, an old
// distance's match LengthBase + 2 plus the extra bits.
constexpr uint8_t LengthBase[LzRepLenSymbols] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,
                                                 12, 14, 16, 20, 24, 28, 32,  40,  48,  56,
                                                 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t LengthBits[LzRepLenSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t LzMatchMinLength = 3;
constexpr uint32_t LzOldDistMinLength = 2;

// Distance slots: DistBitCounts[b] slots carry b extra bits each, their
// bases running on by 2^b. The last slot reaches the whole window.
constexpr uint8_t DistBitCounts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};

constexpr std::array<uint32_t, LzDistSymbols> MakeDistBase() {
  std::array<uint32_t, LzDistSymbols> base{};
  uint32_t next = 0;
  int slot = 0;
  for (uint32_t b = 0; b < sizeof DistBitCounts; ++b) {
    for (uint32_t j = 0; j < DistBitCounts[b]; ++j, ++slot) {
      base[slot] = next;
      next += 1u << b;
    }
  }
  return base;
}

constexpr std::array<uint8_t, LzDistSymbols> MakeDistBits() {
  std::array<uint8_t, LzDistSymbols> bits{};
  int slot = 0;
  for (uint32_t b = 0; b < sizeof DistBitCounts; ++b)
    for (uint32_t j = 0; j < DistBitCounts[b]; ++j, ++slot) bits[slot] = uint8_t(b);
  return bits;
}

constexpr std::array<uint32_t, LzDistSymbols> DistBase = MakeDistBase();
constexpr std::array<uint8_t, LzDistSymbols> DistBits = MakeDistBits();
static_assert(DistBase[LzDistSymbols - 1] + (1u << DistBits[LzDistSymbols - 1]) == WindowSize,
              "the last distance slot ends at the window's size");

// Slots from this one on (those of LzLowDistBits extra bits or more) send
// their low LzLowDistBits bits through the low-distance table.
constexpr int LzLowDistFirstSlot = 10;
constexpr uint32_t LzLowDistBits = 4;
static_assert(DistBits[LzLowDistFirstSlot] == LzLowDistBits && DistBits[LzLowDistFirstSlot - 1] < LzLowDistBits,
              "the low-distance table starts with the first slot of 4 extra bits");

// Short matches (symbols 263-270): distance ShortDistBase + 1 plus the extra bits.
constexpr uint8_t ShortDistBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t ShortDistBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// A new match this far back or farther is one byte longer than its length
// code says, and from the second distance on two bytes longer. Old distances
// get no such bonus.
constexpr uint32_t LzBonusDistance1 = 0x2000;
constexpr uint32_t LzBonusDistance2 = 0x40000;

constexpr uint32_t MatchLengthBonus(uint32_t distance) {
  return (distance >= LzBonusDistance1 ? 1u : 0u) + (distance >= LzBonusDistance2 ? 1u : 0u);
}

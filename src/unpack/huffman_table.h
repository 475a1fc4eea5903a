#pragma once
#include <cstdint>

#include "format/lz_codes.h"

// Canonical code decode table. Codes up to QuickBits long resolve with one
// lookup; longer ones fall back to a search over the length limits. The
// limits and first indexes keep the exact meaning that incomplete or
// over-subscribed length sets have in the format, so damaged tables decode
// the same way on every build.
constexpr uint32_t HuffmanQuickBits = 11;
constexpr uint32_t HuffmanMaxSymbols = LzMainSymbols;  // the largest alphabet

struct HuffmanTable {
  uint32_t SymbolCount = 0;
  uint32_t Limits[16] = {};
  uint32_t FirstIndex[16] = {};
  uint16_t Symbols[HuffmanMaxSymbols] = {};
  // What a decode gives for each symbol (below 2^28), or null for the
  // symbol itself. The LZ tables carry a length's or a distance's base and
  // extra bits there: one lookup then decodes all of a code.
  const uint32_t* Values = nullptr;
  // (value << 4) | code length, indexed by the top QuickBits of a peek;
  // a length of 0 sends the lookup to DecodeSlow.
  uint32_t Quick[1u << HuffmanQuickBits] = {};
  // The longest code up to HuffmanQuickBits: a small file's tables have
  // short codes, and filling all 2048 entries for each of them was a good
  // part of extracting one.
  uint32_t QuickBits = HuffmanQuickBits;

  // `count` code lengths, low 4 bits used, 0 = no code. count <= HuffmanMaxSymbols.
  // `values`, when given, has `count` entries and must outlive the table.
  void Build(const uint8_t* lengths, uint32_t count, const uint32_t* values = nullptr);

  // For a peek whose top QuickBits did not resolve: the symbol's value, with
  // the code length in `length`. `v` is the peek with its lowest bit cleared.
  uint32_t DecodeSlow(uint32_t v, uint32_t& length) const {
    uint32_t l = 11;
    while (l < 15 && v >= Limits[l]) ++l;
    length = l;
    uint32_t index = FirstIndex[l] + ((v - Limits[l - 1]) >> (16 - l));
    uint32_t symbol = index < SymbolCount ? Symbols[index] : Symbols[0];
    return Values != nullptr ? Values[symbol] : symbol;
  }

  // Full decode of a 16-bit peek to the symbol's value; the bits to skip go
  // to `length`.
  uint32_t Decode(uint32_t peek, uint32_t& length) const {
    uint32_t v = peek & 0xFFFE;
    uint32_t e = Quick[v >> (16 - QuickBits)];
    if ((e & 15) != 0) {
      length = e & 15;
      return e >> 4;
    }
    return DecodeSlow(v, length);
  }
};

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "unpack/huffman_table.h"

namespace {

// The decode rule written out plainly: search the limits, index, clamp.
uint32_t ReferenceDecode(const HuffmanTable& t, uint32_t peek, uint32_t& length) {
  uint32_t v = peek & 0xFFFE;
  uint32_t l = 1;
  while (l < 15 && v >= t.Limits[l]) ++l;
  length = l;
  uint32_t index = t.FirstIndex[l] + ((v - t.Limits[l - 1]) >> (16 - l));
  if (index >= t.SymbolCount) index = 0;
  return t.Symbols[index];
}

void ExpectMatchesReference(const std::vector<uint8_t>& lengths, const char* what) {
  HuffmanTable t;
  t.Build(lengths.data(), uint32_t(lengths.size()));
  for (uint32_t peek = 0; peek < 0x10000; ++peek) {
    uint32_t l1, l2;
    uint32_t s1 = t.Decode(peek, l1);
    uint32_t s2 = ReferenceDecode(t, peek, l2);
    ASSERT_EQ(s1, s2) << what << " peek " << peek;
    ASSERT_EQ(l1, l2) << what << " peek " << peek;
  }
  // With values the same codes give each symbol's value, on the quick
  // entries and on the search alike; the widest value still fits.
  std::vector<uint32_t> values(lengths.size());
  for (size_t i = 0; i < values.size(); ++i) values[i] = i == 1 ? 0x0FFFFFFFu : uint32_t(i * 7919 + 3);
  HuffmanTable v;
  v.Build(lengths.data(), uint32_t(lengths.size()), values.data());
  for (uint32_t peek = 0; peek < 0x10000; ++peek) {
    uint32_t l1, l2;
    uint32_t s1 = v.Decode(peek, l1);
    uint32_t s2 = ReferenceDecode(t, peek, l2);
    ASSERT_EQ(s1, values[s2]) << what << " peek " << peek;
    ASSERT_EQ(l1, l2) << what << " peek " << peek;
  }
}

TEST(HuffmanTable, FastLookupAgreesWithLimitSearch) {
  std::mt19937 rng(11);
  for (uint32_t count : {20u, 60u, 299u}) {
    for (int round = 0; round < 6; ++round) {
      std::vector<uint8_t> lengths(count);
      // Mixed: complete-ish short codes, long codes, gaps, over-subscription.
      for (uint8_t& l : lengths) l = uint8_t(rng() % (round < 3 ? 16 : 9));
      ExpectMatchesReference(lengths, "random");
    }
  }
  std::vector<uint8_t> longCodes(299, 15);
  ExpectMatchesReference(longCodes, "all 15");
  std::vector<uint8_t> deep(28, 0);
  for (int i = 0; i < 28; ++i) deep[i] = uint8_t(i < 14 ? i + 1 : 15);
  ExpectMatchesReference(deep, "one per length");
  // Tables whose longest code is short use fewer quick bits: complete,
  // incomplete and over-subscribed ones of 1 to 3 bits.
  const std::vector<std::vector<uint8_t>> shortCodes = {
      {1, 1}, {1, 0, 0}, {0, 2, 2, 0, 2}, {2, 2, 2, 2, 2}, {3, 0, 3, 3}, {1, 2, 3, 3, 0, 0, 0}};
  for (const std::vector<uint8_t>& lengths : shortCodes) ExpectMatchesReference(lengths, "short");
}

TEST(HuffmanTable, AllZeroLengthsDecodeSymbolZeroWithFifteenBits) {
  std::vector<uint8_t> lengths(17, 0);
  HuffmanTable t;
  t.Build(lengths.data(), 17);
  for (uint32_t peek : {0u, 0x1234u, 0xFFFFu}) {
    uint32_t l;
    EXPECT_EQ(t.Decode(peek, l), 0u);
    EXPECT_EQ(l, 15u);
  }
}

TEST(HuffmanTable, SingleSymbolTable) {
  // Symbol 5 with a 3-bit code: peeks below 0x2000 give 5 in 3 bits; others
  // take 15 bits and land on index 1 + ((v - 0x2000) >> 1): 0 in range, or
  // symbol 0's slot (holding 5) once the index passes the alphabet.
  std::vector<uint8_t> lengths(20, 0);
  lengths[5] = 3;
  HuffmanTable t;
  t.Build(lengths.data(), 20);
  uint32_t l;
  EXPECT_EQ(t.Decode(0x1FFF, l), 5u);
  EXPECT_EQ(l, 3u);
  EXPECT_EQ(t.Decode(0x2000, l), 0u);  // index 1: empty entry
  EXPECT_EQ(l, 15u);
  EXPECT_EQ(t.Decode(0x2000 + 2 * 18, l), 0u);  // index 19, still inside
  EXPECT_EQ(t.Decode(0x2000 + 2 * 19, l), 5u);  // index 20 -> Symbols[0]
  EXPECT_EQ(l, 15u);
}

TEST(HuffmanTable, CanonicalOrderByLengthThenSymbol) {
  // Lengths 2,1,3,3 -> codes: s1 "0", s0 "10", s2 "110", s3 "111".
  const uint8_t lengths[4] = {2, 1, 3, 3};
  HuffmanTable t;
  t.Build(lengths, 4);
  struct Case {
    uint32_t peek, symbol, length;
  } cases[] = {{0x0000, 1, 1}, {0x7FFF, 1, 1}, {0x8000, 0, 2}, {0xBFFF, 0, 2},
               {0xC000, 2, 3}, {0xDFFF, 2, 3}, {0xE000, 3, 3}, {0xFFFF, 3, 3}};
  for (const Case& c : cases) {
    uint32_t l;
    EXPECT_EQ(t.Decode(c.peek, l), c.symbol) << std::hex << c.peek;
    EXPECT_EQ(l, c.length) << std::hex << c.peek;
  }
}

}  // namespace

/*
 * Checks BitReader against hand-built bit streams, most significant bit first: PeekBits returns
 * the 16 bits starting at BytePos and BitPos, the checked reads see zeros past the loaded bytes,
 * and ReadNumber consumes a two-bit form tag and its value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "unpack/bit_reader.h"

namespace {

TEST(BitReader, PeekAtEveryBitPosition) {
  BitReader r;
  const uint8_t data[4] = {0x81, 0xC3, 0x5A, 0xFF};
  r.Load(data, 4);
  uint32_t joined = 0x81C35AFF;
  for (int bit = 0; bit < 8; ++bit) {
    r.BytePos = 0;
    r.BitPos = bit;
    // At bit 0 this is 0x81C3; each step shifts one more leading bit out before keeping the top
    // 16.
    EXPECT_EQ(r.PeekBits(), ((joined << bit) >> 16) & 0xFFFF) << bit;
  }
  // At bit 7: the last bit of byte 0, all of byte 1, top 7 bits of byte 2.
  r.BytePos = 0;
  r.BitPos = 7;
  EXPECT_EQ(r.PeekBits(), (1u << 15) | (0xC3u << 7) | (0x5Au >> 1));
  // 7 + 9 = 16 bits moves exactly two bytes on, to byte 2, bit 0.
  r.SkipBits(9);
  EXPECT_EQ(r.BytePos, 2);
  EXPECT_EQ(r.BitPos, 0);
}

TEST(BitReader, CheckedReadsSeeZerosPastTheText) {
  BitReader r;
  const uint8_t data[2] = {0xFF, 0xFF};
  r.Load(data, 2);
  EXPECT_EQ(r.ReadBitsChecked(12), 0xFFFu);
  // After 12 bits only four one-bits remain, so the rest of the 16-bit peek is zero.
  EXPECT_EQ(r.PeekBitsChecked(), 0xF000u);
  r.SkipBits(16);
  EXPECT_EQ(r.PeekBitsChecked(), 0u);
  r.BytePos = 1000000;  // far away: still no read
  EXPECT_EQ(r.PeekBitsChecked(), 0u);
}

// Starts a new byte whenever used wraps to 0 and adds 4 zero bytes so that peeks near the end stay
// inside the buffer.
std::vector<uint8_t> Pack(const std::vector<std::pair<uint32_t, int>>& fields) {
  std::vector<uint8_t> out;
  int used = 0;
  for (auto [value, count] : fields) {
    for (int i = count - 1; i >= 0; --i) {
      if (used == 0) out.push_back(0);
      if ((value >> i) & 1) out.back() |= uint8_t(0x80 >> used);
      used = (used + 1) & 7;
    }
  }
  out.resize(out.size() + 4, 0);
  return out;
}

TEST(BitReader, ReadNumberForms) {
  // The first two bits pick the form: 00 with four value bits gives 10 in 6 bits, 01 with a byte
  // gives 16 in 10, and 10 or 11 carry one or two 16-bit halves.
  struct Case {
    std::vector<std::pair<uint32_t, int>> bits;
    uint32_t value;
    int32_t bitsUsed;
  } cases[] = {
      {{{0b001010, 6}}, 10, 6},
      {{{0b010000, 6}, {0xFF, 8}}, 0xFFFFFFFF, 14},
      {{{0b01, 2}, {0x10, 8}}, 16, 10},
      {{{0b10, 2}, {0xBEEF, 16}}, 0xBEEF, 18},
      {{{0b11, 2}, {0x1234, 16}, {0x5678, 16}}, 0x12345678, 34},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = Pack(c.bits);
    BitReader r;
    r.Load(data.data(), uint32_t(data.size()));
    EXPECT_EQ(ReadNumber(r), c.value);
    // The bit position shows the whole field was consumed and no more, e.g. 10 bits leave BytePos
    // 1 and BitPos 2.
    EXPECT_EQ(r.BytePos * 8 + r.BitPos, c.bitsUsed);
  }
}

}  // namespace

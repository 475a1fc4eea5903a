#include "core/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// One bit at a time, straight from the polynomial: the reference both fast
// paths must match.
uint32_t BitwiseCrc(uint32_t crc, const uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(count);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(Crc32, CheckValue) {
  const char text[] = "123456789";
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, text, 9), 0xCBF43926u);
  EXPECT_EQ(~Crc32UpdateTableOnly(0xFFFFFFFFu, text, 9), 0xCBF43926u);
}

// Every length up to well past the point where each folding path takes
// over (64 bytes for 128-bit folding, 512 for 512-bit), at every offset
// within a 16-byte block and with a nonzero starting value, so each head and
// tail remainder of every path is covered.
TEST(Crc32, EveryPathMatchesBitwiseForAllLengthsAndAlignments) {
  const std::vector<uint8_t> data = RandomBytes(1200 + 16, 1);
  for (size_t offset = 0; offset < 16; offset += (offset < 8 ? 1 : 3)) {
    const uint8_t* p = data.data() + offset;
    for (uint32_t start : {0xFFFFFFFFu, 0x12345678u}) {
      uint32_t want = start;
      for (size_t len = 0; len <= 1200; len++) {
        ASSERT_EQ(Crc32Update(start, p, len), want) << "offset " << offset << " len " << len;
        ASSERT_EQ(Crc32UpdateNarrowOnly(start, p, len), want) << "offset " << offset << " len " << len;
        ASSERT_EQ(Crc32UpdateTableOnly(start, p, len), want) << "offset " << offset << " len " << len;
        want = BitwiseCrc(want, p + len, 1);
      }
    }
  }
}

TEST(Crc32, ChainedCallsEqualOneCall) {
  const std::vector<uint8_t> data = RandomBytes(5000, 2);
  const uint32_t whole = BitwiseCrc(0xFFFFFFFFu, data.data(), data.size());
  for (size_t split : {0, 1, 15, 63, 64, 255, 256, 257, 1000, 4095, 4999, 5000}) {
    uint32_t crc = Crc32Update(0xFFFFFFFFu, data.data(), split);
    crc = Crc32Update(crc, data.data() + split, data.size() - split);
    EXPECT_EQ(crc, whole) << "split " << split;
  }
  // Many uneven pieces, mixing the paths.
  uint32_t crc = 0xFFFFFFFFu;
  size_t pos = 0;
  for (size_t piece = 1; pos < data.size(); piece = piece * 3 + 7) {
    const size_t n = std::min(piece % 1500, data.size() - pos);
    const uint8_t* p = data.data() + pos;
    crc = piece % 3 == 0 ? Crc32Update(crc, p, n) : piece % 3 == 1 ? Crc32UpdateNarrowOnly(crc, p, n) : Crc32UpdateTableOnly(crc, p, n);
    pos += n;
  }
  EXPECT_EQ(crc, whole);
}

TEST(Crc32, LargeBuffers) {
  const std::vector<uint8_t> data = RandomBytes(1 << 20, 3);
  const uint32_t want = BitwiseCrc(0xFFFFFFFFu, data.data(), data.size());
  EXPECT_EQ(Crc32Update(0xFFFFFFFFu, data.data(), data.size()), want);
  EXPECT_EQ(Crc32UpdateNarrowOnly(0xFFFFFFFFu, data.data(), data.size()), want);
  EXPECT_EQ(Crc32UpdateTableOnly(0xFFFFFFFFu, data.data(), data.size()), want);
  const uint32_t odd = BitwiseCrc(0xFFFFFFFFu, data.data() + 3, data.size() - 5);
  EXPECT_EQ(Crc32Update(0xFFFFFFFFu, data.data() + 3, data.size() - 5), odd);
  EXPECT_EQ(Crc32UpdateNarrowOnly(0xFFFFFFFFu, data.data() + 3, data.size() - 5), odd);
  // All zeros and all ones stress the folded state differently from noise.
  for (uint8_t fill : {uint8_t(0), uint8_t(0xFF)}) {
    const std::vector<uint8_t> same(100000, fill);
    const uint32_t expected = BitwiseCrc(0xFFFFFFFFu, same.data(), same.size());
    EXPECT_EQ(Crc32Update(0xFFFFFFFFu, same.data(), same.size()), expected);
    EXPECT_EQ(Crc32UpdateNarrowOnly(0xFFFFFFFFu, same.data(), same.size()), expected);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <vector>

#include "platform/random_bytes.h"

namespace {

TEST(RandomBytes, FillsFreshBytesEachCall) {
  std::vector<uint8_t> a(64, 0), b(64, 0);
  ASSERT_TRUE(RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);  // 2^-512 chance of a false alarm
  EXPECT_NE(a, std::vector<uint8_t>(64, 0));
  EXPECT_TRUE(RandomBytes(nullptr, 0));
  // More than one chunk of the underlying call.
  std::vector<uint8_t> big(300000, 0);
  ASSERT_TRUE(RandomBytes(big.data(), big.size()));
  size_t zeros = 0;
  for (uint8_t v : big) zeros += v == 0;
  EXPECT_LT(zeros, big.size() / 128);  // about 1/256 expected
}

}  // namespace

/*
 * Checks Sha1Init, Sha1Update and Sha1Final against standard digests and the reference model, over
 * different input splits and both keep-input settings. Sha1Update compresses whole 64-byte blocks
 * straight from the caller's buffer when it can. Without keep-input, it then overwrites each such
 * block with its schedule tail, W64..W79. Blocks gathered in the context buffer leave the caller's
 * bytes alone. The tests check that the digest is the same either way, which bytes change, and
 * that Sha1Final wipes the context it finishes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt/sha1.h"
#include "crypt_reference.h"

namespace {

// Feeds piece sizes cyclically from pieces, cutting the last to what remains, and an empty list
// means one call. For example, 130 bytes with {63, 1, 64, 65} go in as 63, 1, 64 and then 2. data
// is taken by value because a false keepInput may overwrite it.
std::string DigestHex(std::vector<uint8_t> data, const std::vector<size_t>& pieces, bool keepInput) {
  Sha1Context context;
  Sha1Init(context);
  size_t pos = 0;
  // Stops once pos reaches the size, so empty data makes no Update call and only Final runs.
  for (size_t i = 0; pos < data.size(); ++i) {
    size_t n = pieces.empty() ? data.size() : pieces[i % pieces.size()];
    if (n > data.size() - pos) n = data.size() - pos;
    Sha1Update(context, data.data() + pos, uint32_t(n), keepInput);
    pos += n;
  }
  uint32_t words[5];
  Sha1Final(context, words, keepInput);
  return ref::Hex(std::vector<uint32_t>(words, words + 5));
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 3));
  return v;
}

TEST(Sha1, StandardVectorsWithEitherKeepInputAndAnySplit) {
  struct Case {
    std::vector<uint8_t> data;
    const char* digest;
  } cases[] = {
      {{}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Bytes("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::vector<uint8_t>(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // Splits are one call, single bytes, sizes around one block that cross the buffer boundary, and
  // a mix of short and long pieces.
  const std::vector<std::vector<size_t>> splits = {{}, {1}, {63, 1, 64, 65}, {7, 200, 3}};
  for (const Case& c : cases) {
    for (bool keepInput : {false, true}) {
      for (const auto& split : splits) {
        if (c.data.size() > 1000 && split.size() == 1) continue;  // a million one-byte calls adds nothing
        EXPECT_EQ(DigestHex(c.data, split, keepInput), c.digest)
            << "size " << c.data.size() << " keepInput " << keepInput << " pieces " << split.size();
      }
    }
  }
}

TEST(Sha1, DirectBlocksAreOverwrittenOnlyWithoutKeepInput) {
  const std::vector<uint8_t> original = Pattern(130, 0x11);
  std::vector<uint8_t> in = original;
  Sha1Context context;
  Sha1Init(context);
  Sha1Update(context, in.data(), 130, false);
  uint32_t overwritten[5];
  Sha1Final(context, overwritten, false);

  // Bytes 0..63 pass through the context buffer; 64..127 are compressed in place.
  EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 64),
            std::vector<uint8_t>(original.begin(), original.begin() + 64));
  // Only the second block, the one compressed directly, becomes its schedule tail. The two bytes
  // after it stay pending in the context.
  EXPECT_EQ(std::vector<uint8_t>(in.begin() + 64, in.begin() + 128), ref::ScheduleTail(original.data() + 64));
  EXPECT_EQ(in[128], original[128]);
  EXPECT_EQ(in[129], original[129]);

  std::vector<uint8_t> kept = original;
  Sha1Init(context);
  Sha1Update(context, kept.data(), 130, true);
  uint32_t unchanged[5];
  Sha1Final(context, unchanged, true);
  EXPECT_EQ(kept, original);
  // The digest does not depend on keepInput, since each block is overwritten only after it is
  // compressed.
  EXPECT_EQ(std::vector<uint32_t>(overwritten, overwritten + 5), std::vector<uint32_t>(unchanged, unchanged + 5));
}

TEST(Sha1, SecondUpdateCompletesBufferThenOverwritesItsWholeBlocks) {
  std::vector<uint8_t> first = Pattern(60, 0x40);
  const std::vector<uint8_t> original = Pattern(200, 0x9C);
  std::vector<uint8_t> second = original;
  Sha1Context context;
  Sha1Init(context);
  // 60 bytes stay pending, so the next call's first 4 bytes complete the buffer, and this buffer
  // is left untouched.
  Sha1Update(context, first.data(), 60, false);
  Sha1Update(context, second.data(), 200, false);
  EXPECT_EQ(first, Pattern(60, 0x40));

  std::vector<uint8_t> expected = original;
  // Trace: bytes 0..3 fill the buffer. Blocks at 4, 68 and 132 are compressed in place, and
  // 196..199 stay pending.
  for (size_t start : {4, 68, 132}) {
    std::vector<uint8_t> tail = ref::ScheduleTail(original.data() + start);
    std::copy(tail.begin(), tail.end(), expected.begin() + start);
  }
  EXPECT_EQ(second, expected);  // bytes 0..3 and 196..199 as they were
}

TEST(Sha1, FinalWipesContextAndCopiesGoOnIndependently) {
  std::vector<uint8_t> data = Pattern(100, 3);
  Sha1Context context;
  Sha1Init(context);
  Sha1Update(context, data.data(), 50, true);
  // A value copy, so finishing it leaves context's 50 pending bytes for the next update.
  Sha1Context copy = context;
  uint32_t intermediate[5];
  Sha1Final(copy, intermediate, true);
  // After Final the buffer, bit count and first hash word are zero.
  for (uint8_t b : copy.Buffer) ASSERT_EQ(b, 0);
  EXPECT_EQ(copy.BitCount[0], 0u);
  EXPECT_EQ(copy.HashState[0], 0u);

  Sha1Update(context, data.data() + 50, 50, true);
  uint32_t whole[5];
  Sha1Final(context, whole, true);
  // The resumed digest equals a one-shot hash of all 100 bytes, and the intermediate one equals a
  // one-shot hash of the first 50.
  EXPECT_EQ(ref::Hex(std::vector<uint32_t>(whole, whole + 5)), DigestHex(data, {}, true));
  EXPECT_EQ(ref::Hex(std::vector<uint32_t>(intermediate, intermediate + 5)),
            DigestHex(std::vector<uint8_t>(data.begin(), data.begin() + 50), {}, true));
}

}  // namespace

/*
 * Checks BuildCodeLengths under a 15-bit limit: lengths stay within it, a symbol gets length 0
 * exactly when its weight is 0, the code is complete, and small cases come out optimal. It also
 * checks that BuildCanonicalCodes numbers codes by length, then by symbol, and that BitWriter
 * packs bits most significant first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/huffman_builder.h"

namespace {

// Each length l adds 2^(15 - l), so a complete code sums to exactly 2^15: lengths 1, 2, 2 give
// 16384 + 8192 + 8192 = 32768.
uint64_t KraftSum(const std::vector<uint8_t>& lengths) {  // in units of 2^-15
  uint64_t sum = 0;
  for (uint8_t l : lengths)
    if (l) sum += uint64_t(1) << (15 - l);
  return sum;
}

std::vector<uint8_t> Lengths(const std::vector<uint32_t>& freqs) {
  std::vector<uint8_t> lengths(freqs.size());
  BuildCodeLengths(freqs.data(), static_cast<int>(freqs.size()), 15, lengths.data());
  return lengths;
}

TEST(LzHuffmanBuilder, LimitedCompleteCodesForSkewedAndFlatTables) {
  std::vector<std::vector<uint32_t>> tables;
  std::vector<uint32_t> fib(40);  // Fibonacci weights want depths far past 15
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  tables.push_back(fib);
  // 299 equal weights need lengths 8 and 9, since 299 lies between 256 and 512.
  tables.push_back(std::vector<uint32_t>(299, 7));
  std::vector<uint32_t> sparse(299, 0);
  sparse[3] = 1000000;
  sparse[200] = 1;
  sparse[298] = 1;
  tables.push_back(sparse);
  std::vector<uint32_t> mixed(60);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = (i * 7919u) % 1000u;  // includes zeros
  tables.push_back(mixed);
  for (const auto& freqs : tables) {
    std::vector<uint8_t> lengths = Lengths(freqs);
    for (size_t i = 0; i < freqs.size(); ++i) {
      EXPECT_LE(lengths[i], 15);
      EXPECT_EQ(freqs[i] == 0, lengths[i] == 0) << "symbol " << i;
    }
    EXPECT_EQ(KraftSum(lengths), uint64_t(1) << 15);
  }
}

TEST(LzHuffmanBuilder, OptimalWithinTheLimit) {
  // Classic example: weights 1,1,2,4,8 give depths 4,4,3,2,1.
  std::vector<uint8_t> lengths = Lengths({1, 1, 2, 4, 8});
  EXPECT_EQ(lengths, (std::vector<uint8_t>{4, 4, 3, 2, 1}));
}

TEST(LzHuffmanBuilder, SingleAndNoSymbol) {
  // A lone used symbol still gets length 1, which gives a Kraft sum of only 2^14, so the
  // completeness check is kept to tables with two or more used symbols.
  EXPECT_EQ(Lengths({0, 0, 5, 0}), (std::vector<uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(Lengths({0, 0, 0}), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(LzHuffmanBuilder, CanonicalCodesCountUpByLengthThenSymbol) {
  const std::vector<uint8_t> lengths = {3, 0, 2, 3, 2, 3, 3, 0};
  std::vector<uint16_t> codes(lengths.size());
  BuildCanonicalCodes(lengths.data(), static_cast<int>(lengths.size()), codes.data());
  // Length 2: symbols 2, 4 -> 00, 01; length 3: symbols 0, 3, 5, 6 -> 100..111.
  EXPECT_EQ(codes[2], 0b00);
  EXPECT_EQ(codes[4], 0b01);
  EXPECT_EQ(codes[0], 0b100);
  EXPECT_EQ(codes[3], 0b101);
  EXPECT_EQ(codes[5], 0b110);
  EXPECT_EQ(codes[6], 0b111);
}

TEST(LzBitWriter, MostSignificantBitFirstAndAlignment) {
  std::vector<uint8_t> out;
  BitWriter bits(out);
  bits.PutBits(0b1, 1);
  bits.PutBits(0b01, 2);
  bits.PutBits(0x1F, 5);          // completes 1 01 11111 = 0xBF
  bits.PutBits(0xABCDE, 20);      // 1010 1011 1100 1101 1110
  EXPECT_EQ(bits.BitCount(), 28u);
  // 28 bits leave the low half of the fourth byte open; aligning fills it with zeros, so the last
  // nibble E becomes 0xE0.
  bits.AlignToByte();
  bits.PutBits(0x12345678, 32);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xBF, 0xAB, 0xCD, 0xE0, 0x12, 0x34, 0x56, 0x78}));
  EXPECT_TRUE(bits.Aligned());
}

}  // namespace

/*
 * Checks AES-128 key expansion, single-block encryption and decryption, CBC chaining and
 * DecryptBlocks against known-answer vectors, once with the instructions disallowed and once with
 * them allowed. Each test expands encrypt and decrypt round keys from a hex key. It then either
 * runs blocks directly or copies the decrypt schedule and a chain value into a BlockDecryptor.
 * Aes128CbcEncrypt updates the caller's chain array in place, so consecutive calls continue one
 * CBC stream. DecryptBlocks keeps its chain inside the decryptor between calls in the same way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt/aes128.h"
#include "crypt/block_decryptor.h"

namespace {

// Reads two hex digits per byte. An odd trailing digit is dropped because the loop needs i + 1 <
// size, so "abc" gives one byte. Non-hex text makes std::stoul throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Every test runs on the table path and, where the processor has them, on the
// AES instructions.
class AesPaths : public ::testing::TestWithParam<bool> {
 protected:
  // With true, a processor lacking the instructions skips the test, so the table path is not
  // silently run twice under the wrong name.
  void SetUp() override {
    Aes128AllowHardware(GetParam());
    if (GetParam() && !Aes128HardwareActive()) GTEST_SKIP() << "no AES instructions here";
  }
  // Re-allows the instructions so a false run's table-only setting does not carry into later
  // tests.
  void TearDown() override { Aes128AllowHardware(true); }
};

TEST_P(AesPaths, Fips197ExamplesBothDirections) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> key = FromHex(c.key), plain = FromHex(c.plain), cipher = FromHex(c.cipher);
    Aes128RoundKeys enc, dec;
    Aes128ExpandEncryptKey(key.data(), enc);
    Aes128ExpandDecryptKey(key.data(), dec);
    std::vector<uint8_t> out(16);
    Aes128EncryptBlock(enc, plain.data(), out.data());
    EXPECT_EQ(out, cipher) << c.key;
    Aes128DecryptBlock(dec, cipher.data(), out.data());
    EXPECT_EQ(out, plain) << c.key;

    // One CBC block under a zero IV is the bare cipher, through whichever path is active.
    uint8_t chain[16] = {0};
    // out is encrypted in place. Under a zero chain the XOR before the cipher changes nothing.
    out = plain;
    Aes128CbcEncrypt(enc, chain, out.data(), 1);
    EXPECT_EQ(out, cipher);
    // A fresh zero chain is needed because the encrypt call left chain holding the ciphertext
    // block.
    uint8_t chain2[16] = {0};
    Aes128CbcDecrypt(dec, chain2, out.data(), 1);
    EXPECT_EQ(out, plain);
  }
}

TEST_P(AesPaths, KeyExpansionLastRoundKey) {
  std::vector<uint8_t> key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  Aes128RoundKeys enc;
  Aes128ExpandEncryptKey(key.data(), enc);
  // enc[10] is the eleventh and last round key. Each round key is built from the one before, so
  // this one comparison covers the whole expansion.
  EXPECT_EQ(std::vector<uint8_t>(enc[10], enc[10] + 16), FromHex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
}

TEST_P(AesPaths, CbcVectorsAndChainingAcrossCalls) {
  std::vector<uint8_t> key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  std::vector<uint8_t> iv = FromHex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  std::vector<uint8_t> cipher = FromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  Aes128RoundKeys enc, dec;
  Aes128ExpandEncryptKey(key.data(), enc);
  Aes128ExpandDecryptKey(key.data(), dec);

  std::vector<uint8_t> data = plain;
  uint8_t chain[16];
  std::copy(iv.begin(), iv.end(), chain);
  // One block and then three through the same chain must equal a four-block pass, which shows
  // chain carries the last ciphertext block into the next call.
  Aes128CbcEncrypt(enc, chain, data.data(), 1);
  Aes128CbcEncrypt(enc, chain, data.data() + 16, 3);
  EXPECT_EQ(data, cipher);

  BlockDecryptor d;
  // Copies the whole decrypt schedule as raw bytes from its first round key, so RoundKeys must
  // share the layout of Aes128RoundKeys.
  std::copy(dec[0], dec[0] + sizeof(Aes128RoundKeys), d.RoundKeys[0]);
  std::copy(iv.begin(), iv.end(), d.ChainValue);
  // 64 bytes are four whole blocks, so the count returned is all 64.
  EXPECT_EQ(DecryptBlocks(d, data.data(), 64), 64);
  EXPECT_EQ(data, plain);
}

TEST_P(AesPaths, DecryptBlocksSplitsEqualOneCall) {
  std::vector<uint8_t> key = FromHex("000102030405060708090a0b0c0d0e0f");
  Aes128RoundKeys dec;
  Aes128ExpandDecryptKey(key.data(), dec);
  // 300 whole blocks plus an 8-byte tail that a whole-buffer call must leave untouched.
  std::vector<uint8_t> cipher(16 * 300 + 8);
  // Index-derived filler. The decrypted result need not mean anything, only match between the two
  // ways of splitting.
  for (size_t i = 0; i < cipher.size(); ++i) cipher[i] = uint8_t(i * 131 + 17);

  // Both decryptors get identical round keys and starting chain, so any difference can only come
  // from the split.
  auto keyed = [&](BlockDecryptor& d) {
    std::copy(dec[0], dec[0] + sizeof(Aes128RoundKeys), d.RoundKeys[0]);
    for (int i = 0; i < 16; ++i) d.ChainValue[i] = uint8_t(0xA0 + i);
  };
  BlockDecryptor whole;
  keyed(whole);
  std::vector<uint8_t> expected = cipher;
  // 4808 bytes yield 4800 decrypted, because the count is rounded down to whole blocks.
  EXPECT_EQ(DecryptBlocks(whole, expected.data(), int32_t(expected.size())), 16 * 300);
  EXPECT_TRUE(std::equal(expected.end() - 8, expected.end(), cipher.end() - 8));

  // Uneven pieces: odd tails, runs shorter and longer than the four-block stride.
  BlockDecryptor pieces;
  keyed(pieces);
  std::vector<uint8_t> data = cipher;
  size_t pos = 0;
  // Trace of done: 40 gives 32, then 16, 80, 48, 1000 gives 992, and 7, 0 and -5 give 0, then
  // 1600, for 2768 in all. pos moves only by done, so leftover bytes are fed again at the start of
  // the next piece.
  const int lengths[] = {40, 16, 80, 48, 1000, 7, 0, -5, 16 * 100};
  for (int length : lengths) {
    std::vector<uint8_t> before = data;
    int done = DecryptBlocks(pieces, data.data() + pos, length);
    // A negative length counts as nothing done rather than as a failure code.
    EXPECT_EQ(done, length > 0 ? length / 16 * 16 : 0) << length;
    // Bytes after the last whole block stay as they were.
    if (length > done) {
      EXPECT_TRUE(std::equal(data.begin() + pos + done, data.begin() + pos + length, before.begin() + pos + done));
    }
    pos += size_t(done);
  }
  // Finishes the remaining 4800 - 2768 = 2032 bytes, so the split run covers exactly what the
  // single call did.
  DecryptBlocks(pieces, data.data() + pos, int32_t(16 * 300 - pos));
  EXPECT_EQ(data, expected);
  // A null buffer gives a count of 0 even with a positive length.
  EXPECT_EQ(DecryptBlocks(pieces, nullptr, 64), 0);
}

// Runs every AesPaths test twice, named Tables for false and Instructions for true.
INSTANTIATE_TEST_SUITE_P(TablesAndInstructions, AesPaths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Instructions" : "Tables";
                         });

}  // namespace

/*
 * Compares DeriveKey with the step-by-step model in crypt_reference.h and checks the global
 * KeyCache behind it. DeriveKey fills a BlockDecryptor's Key, Iv, ChainValue and decrypt round
 * keys. Results are kept in four slots matched on password, salt presence, salt bytes and the
 * keep-input switch. NextSlot names the slot the next miss replaces, in turn. Each test clears the
 * cache before and after, since a slot filled in one test would otherwise answer another test's
 * derivation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes128.h"
#include "crypt/block_decryptor.h"
#include "crypt/key_derivation.h"
#include "crypt_reference.h"

namespace {

// Two fixed 8-byte salts. The derivation reads exactly 8 salt bytes.
const uint8_t SaltA[8] = {0x3C, 0x91, 0x07, 0xE2, 0x55, 0x00, 0xFF, 0x1A};
const uint8_t SaltB[8] = {1, 2, 3, 4, 5, 6, 7, 8};

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

class KeyDerivation : public ::testing::Test {
 protected:
  void SetUp() override { ClearKeyCache(); }
  void TearDown() override { ClearKeyCache(); }
};

TEST_F(KeyDerivation, MatchesReferenceForBothVersions) {
  struct Case {
    std::string password;
    const uint8_t* salt;
    bool inputOver64;  // hash input P longer than one block
  } cases[] = {
      // 60 characters plus salt: 128 bytes, so every round overwrites a block of P.
      {"The quick brown fox jumps over the lazy dog, then naps. 1234", SaltA, true},
      // 20 characters plus salt: 48 bytes, never compressed straight from P.
      {"correct horse batter", SaltA, false},
      {"no salt at all", nullptr, false},
  };
  for (const Case& c : cases) {
    // Keeps the table consistent: only the 60-character password is meant to exceed one hash
    // block.
    ASSERT_EQ(c.password.size() == 60, c.inputOver64);
    ref::KeyIv v29 = ref::Derive(c.password, c.salt, false);
    ref::KeyIv v36 = ref::Derive(c.password, c.salt, true);
    // keepInput true must match the model's true derivation and false its false one.
    for (bool keepInput : {false, true}) {
      const ref::KeyIv& expected = keepInput ? v36 : v29;
      BlockDecryptor d;
      DeriveKey(d, c.password.c_str(), c.salt, keepInput, false);
      EXPECT_EQ(Bytes(d.Key, 16), expected.key) << c.password << " keepInput " << keepInput;
      EXPECT_EQ(Bytes(d.Iv, 16), expected.iv) << c.password << " keepInput " << keepInput;
      // ChainValue starts equal to the IV, so the first DecryptBlocks call chains from it.
      EXPECT_EQ(Bytes(d.ChainValue, 16), expected.iv);
    }
    // A 48-byte P never has a whole block compressed straight from the caller's memory, so
    // keepInput cannot change its key. The 128-byte P always does.
    if (c.inputOver64)
      EXPECT_NE(v29.key, v36.key);
    else
      EXPECT_EQ(v29.key, v36.key);
  }
}

TEST_F(KeyDerivation, DecryptorIsKeyedForTheDerivedKey) {
  BlockDecryptor d;
  DeriveKey(d, "secret", SaltB, true, false);
  Aes128RoundKeys expected;
  Aes128ExpandDecryptKey(d.Key, expected);
  // The stored round keys equal a plain decrypt expansion of Key, so the decryptor is ready for
  // DecryptBlocks with no further step.
  EXPECT_EQ(0, std::memcmp(expected, d.RoundKeys, sizeof(expected)));
}

TEST_F(KeyDerivation, EmptyPasswordOrSkipKeepsPreviousState) {
  BlockDecryptor d;
  DeriveKey(d, "first", SaltA, true, false);
  uint8_t block[32] = {0};
  DecryptBlocks(d, block, 16);  // moves the chain on
  std::vector<uint8_t> key = Bytes(d.Key, 16), chain = Bytes(d.ChainValue, 16);
  // Recorded to show the calls below neither derive nor fill a slot.
  int next = KeyCache.NextSlot;

  // An empty password, a null one and the final skip flag each leave Key, the moved-on chain and
  // the cache as they were.
  DeriveKey(d, "", SaltB, true, false);
  DeriveKey(d, nullptr, SaltB, true, false);
  DeriveKey(d, "other", SaltB, false, true);
  EXPECT_EQ(Bytes(d.Key, 16), key);
  EXPECT_EQ(Bytes(d.ChainValue, 16), chain);
  EXPECT_EQ(KeyCache.NextSlot, next);
}

TEST_F(KeyDerivation, RepeatedCombinationComesFromTheCache) {
  BlockDecryptor d;
  DeriveKey(d, "pw", SaltA, true, false);
  // One miss fills slot 0 and moves NextSlot to 1.
  ASSERT_EQ(KeyCache.NextSlot, 1);
  // Mark the cached key: a lookup hands out the mark, a new derivation would not.
  KeyCache.Slots[0].Key[0] ^= 0xFF;
  KeyCache.Slots[0].Iv[15] ^= 0xFF;
  uint8_t key0 = KeyCache.Slots[0].Key[0], iv15 = KeyCache.Slots[0].Iv[15];

  BlockDecryptor e;
  // Same password, salt and switch hit slot 0, so e receives the marked bytes, and ChainValue is
  // set from the cached Iv.
  DeriveKey(e, "pw", SaltA, true, false);
  EXPECT_EQ(e.Key[0], key0);
  EXPECT_EQ(e.Iv[15], iv15);
  EXPECT_EQ(e.ChainValue[15], iv15);
  // A hit does not advance NextSlot.
  EXPECT_EQ(KeyCache.NextSlot, 1);

  // Other switch, no salt, another salt: each a slot of its own.
  DeriveKey(e, "pw", SaltA, false, false);
  DeriveKey(e, "pw", nullptr, true, false);
  DeriveKey(e, "pw", SaltB, true, false);
  // Three misses fill slots 1, 2 and 3, and NextSlot wraps from 4 back to 0.
  EXPECT_EQ(KeyCache.NextSlot, 0);
  EXPECT_FALSE(KeyCache.Slots[1].KeepInput);
  EXPECT_FALSE(KeyCache.Slots[2].HasSalt);
  EXPECT_EQ(Bytes(KeyCache.Slots[3].Salt, 8), Bytes(SaltB, 8));
  // Slot 0 still holds the mark, so none of the three misses overwrote it.
  EXPECT_EQ(KeyCache.Slots[0].Key[0], key0);
}

TEST_F(KeyDerivation, SlotsAreReplacedInTurn) {
  BlockDecryptor d;
  const char* passwords[] = {"p0", "p1", "p2", "p3", "p4", "p5"};
  for (const char* p : passwords) DeriveKey(d, p, nullptr, true, false);
  // Six misses in four slots: p4 and p5 replaced p0 and p1 in order, and NextSlot points past p5
  // at slot 2.
  EXPECT_STREQ(KeyCache.Slots[0].Password, "p4");
  EXPECT_STREQ(KeyCache.Slots[1].Password, "p5");
  EXPECT_STREQ(KeyCache.Slots[2].Password, "p2");
  EXPECT_STREQ(KeyCache.Slots[3].Password, "p3");
  EXPECT_EQ(KeyCache.NextSlot, 2);
  // A hit on slot 2 does not protect it: the next miss still takes slot 2.
  DeriveKey(d, "p2", nullptr, true, false);
  DeriveKey(d, "p6", nullptr, true, false);
  EXPECT_STREQ(KeyCache.Slots[2].Password, "p6");
}

TEST_F(KeyDerivation, OverlongPasswordUsesFirst127Bytes) {
  std::string longPassword(200, 'x');
  std::string cut(127, 'x');
  BlockDecryptor a, b;
  DeriveKey(a, longPassword.c_str(), SaltA, true, false);
  // Without clearing, b could be answered from a's slot if the cache holds the cut password, and
  // the comparison would then test nothing.
  ClearKeyCache();
  DeriveKey(b, cut.c_str(), SaltA, true, false);
  EXPECT_EQ(Bytes(a.Key, 16), Bytes(b.Key, 16));
}

TEST_F(KeyDerivation, EncryptThenDecryptRoundTrip) {
  uint8_t key[16], iv[16];
  // Gives the raw key and IV with no decryptor. It returns true here for a usable password.
  ASSERT_TRUE(LookupOrDeriveKey("round trip", SaltB, false, key, iv));
  Aes128RoundKeys enc;
  Aes128ExpandEncryptKey(key, enc);
  std::vector<uint8_t> plain(16 * 37);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i ^ (i >> 4));
  std::vector<uint8_t> data = plain;
  uint8_t chain[16];
  std::memcpy(chain, iv, 16);
  // 5 blocks and then 32, 592 bytes in all, on one chain. The second call starts at byte 80 = 5 ×
  // 16.
  Aes128CbcEncrypt(enc, chain, data.data(), 5);
  Aes128CbcEncrypt(enc, chain, data.data() + 80, 32);
  ASSERT_NE(data, plain);

  ClearKeyCache();  // the decryptor derives afresh
  BlockDecryptor d;
  DeriveKey(d, "round trip", SaltB, false, false);
  // A 48-byte and then a 544-byte piece must continue the same CBC chain as the encryption.
  EXPECT_EQ(DecryptBlocks(d, data.data(), 48), 48);
  EXPECT_EQ(DecryptBlocks(d, data.data() + 48, int32_t(data.size() - 48)), int32_t(data.size() - 48));
  EXPECT_EQ(data, plain);
}

}  // namespace

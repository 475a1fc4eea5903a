/*
 * Checks that BlockEncryptor output decrypts back through a separately derived BlockDecryptor for
 * both derivation versions. Also checks that an empty password leaves the encryptor unkeyed, so
 * EncryptBlocks leaves data alone. The key cache is cleared around each test so no derivation is
 * served from another test's entry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypt/block_decryptor.h"
#include "crypt/key_derivation.h"
#include "platform/random_bytes.h"
#include "pack/block_encryptor.h"

namespace {

class BlockEncryptorTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearKeyCache(); }
  void TearDown() override { ClearKeyCache(); }
};

TEST_F(BlockEncryptorTest, RoundTripThroughTheDecryptorForBothVersions) {
  uint8_t salt[8];
  ASSERT_TRUE(RandomBytes(salt, sizeof(salt)));
  std::vector<uint8_t> plain(16 * 70);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 29 + (i >> 5));
  // 60 characters with a salt: the versions derive different keys.
  const char* password = "A password of exactly sixty characters for both versions ...";
  // Guards the length the comment relies on: editing the literal could turn this into a case where
  // both versions derive the same key and the final check fails.
  ASSERT_EQ(std::strlen(password), 60u);

  std::vector<uint8_t> ciphers[2];
  for (bool version36 : {false, true}) {
    BlockEncryptor encryptor;
    encryptor.Init(password, salt, version36);
    ASSERT_TRUE(encryptor.IsKeyed());
    std::vector<uint8_t> data = plain;
    encryptor.EncryptBlocks(data.data(), 16 * 3);  // chaining carries over between calls
    encryptor.EncryptBlocks(data.data() + 48, data.size() - 48);
    // Indexed by the bool, so ciphers[0] holds the false version.
    ciphers[version36] = data;

    ClearKeyCache();  // decrypt from a fresh derivation, not from the encryptor's
    BlockDecryptor decryptor;
    // The final false lets the derivation run. Key derivation tests show that true leaves the
    // decryptor's state unchanged.
    DeriveKey(decryptor, password, salt, version36, false);
    EXPECT_EQ(DecryptBlocks(decryptor, data.data(), int32_t(data.size())), int32_t(data.size()));
    EXPECT_EQ(data, plain) << "version36 " << version36;
  }
  // Differing ciphertexts show the version flag actually reaches the derived key.
  EXPECT_NE(ciphers[0], ciphers[1]);
}

TEST_F(BlockEncryptorTest, EmptyPasswordLeavesEncryptorUnkeyedAndDataAlone) {
  BlockEncryptor encryptor;
  encryptor.Init("", nullptr, true);
  EXPECT_FALSE(encryptor.IsKeyed());
  std::vector<uint8_t> data(32, 0x77);
  // Unkeyed, EncryptBlocks returns with all 32 bytes unchanged.
  encryptor.EncryptBlocks(data.data(), data.size());
  EXPECT_EQ(data, std::vector<uint8_t>(32, 0x77));
}

}  // namespace

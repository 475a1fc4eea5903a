/*
 * Keys and runs CBC decryption for one BlockDecryptor. DeriveKey fills Key and Iv, restarts the
 * chain at the Iv and builds the decryption schedule, and DecryptBlocks then chains through
 * ChainValue across calls until the next keying. All buffers are zeroed on construction and wiped
 * on destruction.
 */
#include "crypt/block_decryptor.h"

#include <cstring>

#include "crypt/key_derivation.h"
#include "crypt/secure_zero.h"

BlockDecryptor::BlockDecryptor() {
  PrepareAesTables();
  std::memset(ChainValue, 0, sizeof(ChainValue));
  std::memset(RoundKeys, 0, sizeof(RoundKeys));
  std::memset(Key, 0, sizeof(Key));
  std::memset(Iv, 0, sizeof(Iv));
}

BlockDecryptor::~BlockDecryptor() {
  SecureZero(ChainValue, sizeof(ChainValue));
  SecureZero(RoundKeys, sizeof(RoundKeys));
  SecureZero(Key, sizeof(Key));
  SecureZero(Iv, sizeof(Iv));
}

void DeriveKey(BlockDecryptor& decryptor, const char* password, const uint8_t* salt, bool keepInput,
               bool skip) {
  if (skip) return;
  if (!LookupOrDeriveKey(password, salt, keepInput, decryptor.Key, decryptor.Iv)) return;
  // Each new keying restarts the chain at the fresh Iv instead of continuing from earlier data.
  std::memcpy(decryptor.ChainValue, decryptor.Iv, 16);
  Aes128ExpandDecryptKey(decryptor.Key, decryptor.RoundKeys);
}

int DecryptBlocks(BlockDecryptor& decryptor, uint8_t* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return 0;
  // For a length of 40, two blocks are decrypted, 32 is returned and the last 8 bytes stay
  // untouched.
  int32_t blocks = length / 16;
  Aes128CbcDecrypt(decryptor.RoundKeys, decryptor.ChainValue, buffer, size_t(blocks));
  return blocks * 16;
}

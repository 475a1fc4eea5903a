/*
 * Encrypts packed data in place with AES-128 in CBC mode, keyed from a password and salt through
 * LookupOrDeriveKey. Init must run before EncryptBlocks, and the chain carries over from one call
 * to the next.
 */
#include "pack/block_encryptor.h"

#include <cstring>

#include "crypt/key_derivation.h"
#include "crypt/secure_zero.h"

BlockEncryptor::BlockEncryptor() {
  PrepareAesTables();
  std::memset(roundKeys_, 0, sizeof(roundKeys_));
  std::memset(chain_, 0, sizeof(chain_));
}

BlockEncryptor::~BlockEncryptor() {
  SecureZero(roundKeys_, sizeof(roundKeys_));
  SecureZero(chain_, sizeof(chain_));
}

void BlockEncryptor::Init(const char* password, const uint8_t* salt, bool version36) {
  uint8_t key[16];
  uint8_t iv[16];
  // The key and IV are held only in these locals and are wiped below on every path.
  keyed_ = LookupOrDeriveKey(password, salt, version36, key, iv);
  if (keyed_) {
    Aes128ExpandEncryptKey(key, roundKeys_);
    std::memcpy(chain_, iv, 16);
  }
  SecureZero(key, sizeof(key));
  SecureZero(iv, sizeof(iv));
}

void BlockEncryptor::EncryptBlocks(uint8_t* data, size_t length) {
  if (!keyed_) return;
  Aes128CbcEncrypt(roundKeys_, chain_, data, length / 16);
}

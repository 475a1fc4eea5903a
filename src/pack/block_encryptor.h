#pragma once
#include <cstddef>
#include <cstdint>

#include "crypt/aes128.h"

// AES-128 CBC encryption for the archiver: the mirror of the extractor's
// BlockDecryptor, keyed by the same derivation (and sharing its key cache).
class BlockEncryptor {
 public:
  BlockEncryptor();
  ~BlockEncryptor();
  BlockEncryptor(const BlockEncryptor&) = delete;
  BlockEncryptor& operator=(const BlockEncryptor&) = delete;

  // Keys the encryptor; version36 selects the SHA-1 switch of encryption
  // version 36 (false: version 29). An empty password leaves the encryptor
  // unkeyed: the extractor treats an empty password as none and never decrypts,
  // so the writer must not produce encrypted data for one.
  void Init(const char* password, const uint8_t* salt /*8 bytes or null*/, bool version36);
  bool IsKeyed() const { return keyed_; }

  // Encrypts length / 16 whole blocks in place (callers pad to a multiple of
  // 16); the chaining value carries over to the next call. An unkeyed encryptor
  // leaves the data as it is.
  void EncryptBlocks(uint8_t* data, size_t length);

 private:
  Aes128RoundKeys roundKeys_;
  uint8_t chain_[16];
  bool keyed_ = false;
};

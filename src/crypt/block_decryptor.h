#pragma once
#include <cstdint>

#include "crypt/aes128.h"

// AES-128 CBC decryption of archive data and headers. One per user (the archive
// reader's header decryptor, the data channel's decryptor); keyed by DeriveKey
// whenever a file or a set of encrypted headers starts.
class BlockDecryptor {
 public:
  BlockDecryptor();
  ~BlockDecryptor();
  BlockDecryptor(const BlockDecryptor&) = delete;
  BlockDecryptor& operator=(const BlockDecryptor&) = delete;

  uint8_t ChainValue[16];      // IV after keying, then the last ciphertext block
  Aes128RoundKeys RoundKeys;   // decryption schedule (equivalent inverse cipher)
  uint8_t Key[16];
  uint8_t Iv[16];
};

// Keys the decryptor from the password and salt (8 bytes or null). keepInput is
// the SHA-1 switch: true for encryption version 36 and later. Does nothing, and
// leaves the previous key in place, when the password is empty or `skip` is set
// (data of versions below 29, whose cipher this program does not have).
void DeriveKey(BlockDecryptor& decryptor, const char* password, const uint8_t* salt, bool keepInput,
               bool skip);

// Decrypts length / 16 whole blocks in place, chaining on from the previous call;
// bytes after the last whole block are left alone. Returns the bytes decrypted:
// 0 for a null buffer or a length of 0 or less.
int DecryptBlocks(BlockDecryptor& decryptor, uint8_t* buffer, int32_t length);

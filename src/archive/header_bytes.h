#pragma once
#include <cstddef>
#include <cstdint>

#include "crypt/block_decryptor.h"
#include "platform/containers.h"

class DiskFile;

// The bytes of one block header as read (and, for encrypted headers,
// decrypted). The getters never read past the bytes held: a header shorter
// than its fields reads zeros there and sets Overrun, which the reader treats
// as a damaged header.
class HeaderBytes {
 public:
  // `storage` holds the bytes; its earlier contents are dropped and its
  // allocation reused.
  HeaderBytes(DiskFile& source, BlockDecryptor* decryptor, GrowArray<uint8_t>& storage)
      : Bytes(storage), source_(source), decryptor_(decryptor) {
    Bytes.SetSize(0);
  }

  void Fill(size_t n);
  uint8_t GetByte();
  uint16_t GetWord();
  uint32_t GetLong();
  // Copies n bytes; bytes not held are zero.
  void GetBytes(void* dest, size_t n);
  uint16_t HeaderCheck(bool processedOnly) const;

  GrowArray<uint8_t>& Bytes;
  size_t Filled = 0;
  size_t Cursor = 0;
  bool Overrun = false;

 private:
  DiskFile& source_;
  BlockDecryptor* decryptor_;
};

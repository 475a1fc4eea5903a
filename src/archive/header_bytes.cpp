/*
 * Reads one block header into a growable buffer, decrypting in 16-byte blocks when a decryptor is
 * set. It then hands out little-endian fields from a cursor and computes the 16-bit header check.
 * Fill must come before the getters, and Filled bounds every read.
 */
#include "archive/header_bytes.h"

#include <cstring>

#include "core/crc32.h"
#include "platform/disk_file.h"

void HeaderBytes::Fill(size_t n) {
  if (n == 0) return;
  if (decryptor_ == nullptr) {
    size_t old = Bytes.Size();
    Bytes.Add(n);
    int got = source_.Read(Bytes.Data + old, static_cast<int32_t>(n));
    if (got > 0) Filled += static_cast<size_t>(got);
    return;
  }
  // Encrypted reads come in whole blocks, so an earlier Fill may have decrypted more bytes than it
  // counted; those spare bytes are used first.
  size_t spare = Bytes.Size() - Filled;
  if (n <= spare) {
    Filled += n;
    return;
  }
  // Rounds the shortfall up to a whole block: with 5 spare bytes and n = 20, need = (15 + 15) &
  // ~15 = 16.
  size_t need = (n - spare + 15) & ~static_cast<size_t>(15);
  size_t old = Bytes.Size();
  Bytes.Add(need);
  // A short read must not leave uninitialised bytes for the decryptor.
  memset(Bytes.Data + old, 0, need);
  int got = source_.Read(Bytes.Data + old, static_cast<int32_t>(need));
  DecryptBlocks(*decryptor_, Bytes.Data + old, static_cast<int32_t>(need));
  // Only n is counted, so the rest of the decrypted block stays spare for the next Fill.
  if (got > 0) Filled += n;
}

uint8_t HeaderBytes::GetByte() {
  if (Cursor + 1 > Filled) {
    Overrun = true;
    Cursor = Filled;
    return 0;
  }
  return Bytes[Cursor++];
}

uint16_t HeaderBytes::GetWord() {
  uint16_t lo = GetByte();
  uint16_t hi = GetByte();
  return static_cast<uint16_t>(lo | (hi << 8));
}

uint32_t HeaderBytes::GetLong() {
  uint32_t lo = GetWord();
  uint32_t hi = GetWord();
  return lo | (hi << 16);
}

void HeaderBytes::GetBytes(void* dest, size_t n) {
  size_t avail = Cursor <= Filled ? Filled - Cursor : 0;
  size_t take = n < avail ? n : avail;
  if (take) memcpy(dest, Bytes.Data + Cursor, take);
  if (take < n) {
    memset(static_cast<uint8_t*>(dest) + take, 0, n - take);
    Overrun = true;
  }
  Cursor += take;
}

// Skips the two check bytes themselves; with processedOnly the sum stops at the cursor, so only
// the parsed fields count.
uint16_t HeaderBytes::HeaderCheck(bool processedOnly) const {
  if (Filled <= 2) return 0;
  size_t end = processedOnly ? Cursor : Filled;
  if (end > Filled) end = Filled;
  if (end < 2) end = 2;
  uint32_t crc = Crc32Update(0xFFFFFFFFu, Bytes.Data + 2, end - 2);
  return static_cast<uint16_t>(~crc & 0xFFFF);
}

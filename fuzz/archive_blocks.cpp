/*
 * Splits a byte buffer into editable archive pieces and writes them back as a consistent archive.
 * Bytes before the first seven-byte marker become Lead. Each marker starts a volume: a main
 * header, then a chain of blocks, each a header followed by its data, then Tail bytes up to the
 * next marker. When the main header's 0x0080 flag is set, each block header is preceded by an
 * eight-byte salt and AES-128-CBC encrypted under a key derived from kFuzzBlocksPassword.
 * WriteFuzzArchive rewrites the length, data size, CRC and check fields from the edited pieces and
 * re-encrypts, so mutated structures stay parseable.
 */
#include "archive_blocks.h"

#include <cstring>

#include "core/crc32.h"
#include "crypt/aes128.h"
#include "crypt/key_derivation.h"

const char* const kFuzzBlocksPassword = "fuzz";

namespace {
constexpr uint8_t kMarker[7] = {'Q', 'e', 'l', '!', 0x1A, 0x07, 0x00};
constexpr size_t kHead = 7;
constexpr size_t kFileFixed = 32;
// Headers whose archive had no salt for them (encryption switched on by a
// mutation) get this one: always the same, so its key is derived once.
constexpr uint8_t kSpareSalt[8] = {'q', 'e', 'l', 'f', 'u', 'z', 'z', '!'};

// Returns size when no complete marker starts at or after from. The first-byte test skips most
// memcmp calls.
size_t FindMarker(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + sizeof kMarker <= size; i++)
    if (data[i] == 'Q' && std::memcmp(data + i, kMarker, sizeof kMarker) == 0) return i;
  return size;
}

// decrypt selects the decryption or the encryption key schedule. Returns false, leaving keys
// unset, when LookupOrDeriveKey fails.
bool KeyFor(const uint8_t* salt, bool v36, Aes128RoundKeys keys, uint8_t iv[16], bool decrypt) {
  uint8_t key[16];
  if (!LookupOrDeriveKey(kFuzzBlocksPassword, salt, v36, key, iv)) return false;
  if (decrypt)
    Aes128ExpandDecryptKey(key, keys);
  else
    Aes128ExpandEncryptKey(key, keys);
  return true;
}

// The check is the low 16 bits of the CRC-32 over everything after the two-byte check field
// itself. Headers of two bytes or fewer get 0.
uint16_t Check(const FuzzBytes& h) {
  if (h.size() <= 2) return 0;
  return static_cast<uint16_t>(~Crc32Update(0xFFFFFFFFu, h.data() + 2, h.size() - 2) & 0xFFFF);
}

// Byte 2 is the block kind and bytes 3-4 the flags. Kinds 0x74 and 0x7A, or flag 0x8000, mean a
// data size sits at bytes 7-10, so at least 11 bytes are required.
bool CarriesData(const FuzzBytes& h) {
  if (h.size() < 11) return false;
  uint8_t kind = h[2];
  return kind == 0x74 || kind == 0x7A || (FuzzLe16(h, 3) & 0x8000);
}

uint64_t DataSizeField(const FuzzBytes& h) {
  if (!CarriesData(h)) return 0;
  uint64_t size = FuzzLe32(h, 7);
  uint8_t kind = h[2];
  // On the two file-like kinds, flag 0x0100 adds the high 32 bits of the size at offset 32, but
  // only when the header is long enough to hold them.
  if ((kind == 0x74 || kind == 0x7A) && (FuzzLe16(h, 3) & 0x0100) && h.size() >= kFileFixed + 4)
    size |= uint64_t(FuzzLe32(h, kFileFixed)) << 32;
  return size;
}

// One block at `at`; false (nothing taken) when it does not parse.
bool ParseBlock(const uint8_t* data, size_t size, size_t& at, const FuzzVolume& v, FuzzBlock& block) {
  size_t p = at;
  if (v.HeadersEncrypted()) {
    // An encrypted block needs room for its eight-byte salt plus at least one cipher block.
    if (size - p < 8 + 16) return false;
    std::memcpy(block.Salt, data + p, 8);
    block.HasSalt = true;
    p += 8;
    Aes128RoundKeys keys;
    uint8_t chain[16];
    if (!KeyFor(block.Salt, v.CryptVersion36(), keys, chain, true)) return false;
    // The first cipher block is decrypted on a copy of the chain, so chain still holds the IV for
    // the full decryption. Bytes 5-6 of the plaintext give the header length: 13 pads to 16, and
    // 32 stays 32.
    uint8_t first[16];
    std::memcpy(first, data + p, 16);
    uint8_t firstChain[16];
    std::memcpy(firstChain, chain, 16);
    Aes128CbcDecrypt(keys, firstChain, first, 1);
    size_t length = first[5] | (first[6] << 8);
    size_t padded = (length + 15) & ~size_t(15);
    if (length < kHead || padded > size - p) return false;
    FuzzBytes plain(data + p, data + p + padded);
    Aes128CbcDecrypt(keys, chain, plain.data(), padded / 16);
    plain.resize(length);
    // A header that does not decrypt to itself is noise (another password).
    if (Check(plain) != FuzzLe16(plain, 0)) return false;
    block.Header = std::move(plain);
    p += padded;
  } else {
    if (size - p < kHead) return false;
    size_t length = data[p + 5] | (data[p + 6] << 8);
    if (length < kHead || length > size - p) return false;
    block.Header.assign(data + p, data + p + length);
    p += length;
  }
  uint64_t want = DataSizeField(block.Header);
  // A size field larger than what remains takes the rest. For example, a field of 1000 with 300
  // bytes left takes 300.
  size_t take = want < size - p ? size_t(want) : size - p;
  block.Data.assign(data + p, data + p + take);
  at = p + take;
  return true;
}
}  // namespace

// Reads past the end yield 0, and writes past the end are dropped, so mutated short headers never
// index out of range.
uint16_t FuzzLe16(const FuzzBytes& b, size_t at) { return at + 2 <= b.size() ? uint16_t(b[at] | b[at + 1] << 8) : 0; }
uint32_t FuzzLe32(const FuzzBytes& b, size_t at) {
  return at + 4 <= b.size() ? uint32_t(FuzzLe16(b, at)) | uint32_t(FuzzLe16(b, at + 2)) << 16 : 0;
}
void FuzzPut16(FuzzBytes& b, size_t at, uint16_t v) {
  if (at + 2 > b.size()) return;
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void FuzzPut32(FuzzBytes& b, size_t at, uint32_t v) {
  FuzzPut16(b, at, uint16_t(v));
  FuzzPut16(b, at + 2, uint16_t(v >> 16));
}

bool FuzzVolume::HeadersEncrypted() const { return Main.size() >= kHead && (FuzzLe16(Main, 3) & 0x0080); }
// Version-36 derivation needs flag 0x0200 and byte 13 of the main header at 36 or more.
bool FuzzVolume::CryptVersion36() const {
  return Main.size() >= 14 && (FuzzLe16(Main, 3) & 0x0200) && Main[13] >= 36;
}

bool ParseFuzzArchive(const uint8_t* data, size_t size, FuzzArchive& archive) {
  archive = FuzzArchive();
  size_t marker = FindMarker(data, size, 0);
  if (marker == size) return false;
  archive.Lead.assign(data, data + marker);
  size_t at = marker;
  while (at < size) {
    FuzzVolume v;
    size_t p = at + sizeof kMarker;
    // The main header's length comes from bytes 5-6 after the marker. An impossible value becomes
    // 0, leaving Main empty and sending the whole volume into Tail.
    size_t mainLength = p + kHead <= size ? (data[p + 5] | (data[p + 6] << 8)) : 0;
    if (mainLength < kHead || mainLength > size - p) mainLength = 0;
    v.Main.assign(data + p, data + p + mainLength);
    p += mainLength;
    if (mainLength != 0) {
      FuzzBlock block;
      // At most 4096 blocks are kept per volume. A failed ParseBlock leaves p unchanged, so the
      // unparsed rest goes to Tail.
      while (v.Blocks.size() < 4096 && ParseBlock(data, size, p, v, block)) {
        // Every parsed header is at least seven bytes long, so byte 2 exists. A 0x7B block is kept
        // and ends the volume.
        bool end = block.Header[2] == 0x7B;
        v.Blocks.push_back(std::move(block));
        block = FuzzBlock();
        if (end) break;
      }
    }
    size_t next = FindMarker(data, size, p);
    v.Tail.assign(data + p, data + next);
    archive.Volumes.push_back(std::move(v));
    // next lies at least the marker's length past at, so the loop always advances.
    at = next;
  }
  return true;
}

FuzzBytes WriteFuzzArchive(const FuzzArchive& archive) {
  FuzzBytes out(archive.Lead);
  for (const FuzzVolume& v : archive.Volumes) {
    out.insert(out.end(), kMarker, kMarker + sizeof kMarker);
    FuzzBytes main(v.Main);
    // A main header too short to hold its length and check fields is written back untouched.
    if (main.size() >= kHead) {
      FuzzPut16(main, 5, uint16_t(main.size()));
      FuzzPut16(main, 0, Check(main));
    }
    out.insert(out.end(), main.begin(), main.end());
    const bool encrypted = v.HeadersEncrypted();
    for (const FuzzBlock& b : v.Blocks) {
      FuzzBytes h(b.Header);
      // The header is sized to at least seven bytes and at most 0xFFFF, so its length fits the
      // 16-bit field at offset 5.
      if (h.size() < kHead) h.resize(kHead);
      if (h.size() > 0xFFFF) h.resize(0xFFFF);
      FuzzPut16(h, 5, uint16_t(h.size()));
      uint8_t kind = h[2];
      uint16_t flags = FuzzLe16(h, 3);
      // Size fields are taken from the Data actually present, so a mutation that resizes the data
      // keeps the header consistent.
      if (CarriesData(h)) {
        uint64_t n = b.Data.size();
        FuzzPut32(h, 7, uint32_t(n));
        if ((kind == 0x74 || kind == 0x7A) && (flags & 0x0100)) FuzzPut32(h, kFileFixed, uint32_t(n >> 32));
        // Stored, plain and whole: its CRC is the data's own.
        if ((kind == 0x74 || kind == 0x7A) && h.size() >= kFileFixed && h[25] == 0x30 && !(flags & 0x0007))
          FuzzPut32(h, 16, ~Crc32Update(0xFFFFFFFFu, b.Data.data(), b.Data.size()));
      }
      // The check is computed last, because it covers every field written above.
      FuzzPut16(h, 0, Check(h));
      if (encrypted) {
        // A salt read at parse time is kept. Headers that had none use kSpareSalt.
        const uint8_t* salt = b.HasSalt ? b.Salt : kSpareSalt;
        Aes128RoundKeys keys;
        uint8_t chain[16];
        // The zero padding brings the header to whole cipher blocks, and its length field still
        // holds the unpadded size, which the parser restores with resize.
        h.resize((h.size() + 15) & ~size_t(15), 0);
        if (KeyFor(salt, v.CryptVersion36(), keys, chain, false)) Aes128CbcEncrypt(keys, chain, h.data(), h.size() / 16);
        out.insert(out.end(), salt, salt + 8);
      }
      out.insert(out.end(), h.begin(), h.end());
      out.insert(out.end(), b.Data.begin(), b.Data.end());
    }
    out.insert(out.end(), v.Tail.begin(), v.Tail.end());
  }
  return out;
}

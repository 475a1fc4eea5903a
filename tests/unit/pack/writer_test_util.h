#pragma once
// Small, deliberately naive readers of the block layout for the writer's
// tests. They follow the format's rules directly (bitwise CRC, byte offsets)
// and share nothing with the writer or with the extractor's reader.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/block_decryptor.h"

namespace wtest {

inline uint32_t BitCrc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
inline uint32_t BitCrc32(const std::vector<uint8_t>& v) { return BitCrc32(v.data(), v.size()); }

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The compact Unicode decoding, step by step as the format describes it.
inline std::u16string CompactDecode(const uint8_t* narrow, const uint8_t* enc, size_t size, size_t max = 1024) {
  std::vector<char16_t> dest(max, 0);
  if (size == 0) return std::u16string();
  unsigned high = enc[0];
  size_t p = 1, d = 0;
  unsigned flags = 0;
  int bits = 0;
  while (p < size && d < max) {
    if (bits == 0) {
      flags = enc[p++];
      bits = 8;
    }
    switch (flags >> 6) {
      case 0:
        dest[d++] = enc[p++];
        break;
      case 1:
        dest[d++] = static_cast<char16_t>(enc[p++] + high * 256);
        break;
      case 2:
        dest[d++] = static_cast<char16_t>(enc[p] + enc[p + 1] * 256);
        p += 2;
        break;
      default: {
        unsigned l = enc[p++];
        if (l & 0x80) {
          unsigned c = enc[p++];
          for (unsigned k = (l & 0x7F) + 2; k > 0 && d < max; k--, d++)
            dest[d] = static_cast<char16_t>(((narrow[d] + c) & 0xFF) + high * 256);
        } else {
          for (unsigned k = l + 2; k > 0 && d < max; k--, d++) dest[d] = narrow[d];
        }
      }
    }
    flags = (flags << 2) & 0xFF;
    bits -= 2;
  }
  if (d >= max) d = max - 1;
  return std::u16string(dest.data(), d);
}

// One block as found in a volume.
struct Block {
  size_t start = 0;        // offset of the block (of its salt when encrypted)
  std::vector<uint8_t> h;  // the plain header bytes (HeaderLength of them)
  uint8_t kind = 0;
  uint16_t flags = 0;
  bool checkOk = false;
  uint64_t packed = 0;
  std::vector<uint8_t> data;  // the packed data following a file or service header
  std::string name;           // raw name field (file and service blocks)
};

struct Volume {
  size_t archiveStart = 0;
  uint16_t mainFlags = 0;
  bool mainCheckOk = false;
  std::vector<Block> blocks;
  bool ok = false;
  std::string problem;
};

// Walks one volume: marker (at 0 or after a stub), main header, blocks up to
// and including the end block. Encrypted headers are decrypted with the
// password; every header's check value is verified.
inline Volume WalkVolume(const std::vector<uint8_t>& v, const char* password = nullptr, bool v36 = true) {
  static const uint8_t marker[7] = {'Q', 'e', 'l', '!', 0x1A, 0x07, 0x00};
  Volume out;
  size_t pos = std::string::npos;
  for (size_t i = 0; i + 7 <= v.size(); i++)
    if (memcmp(&v[i], marker, 7) == 0) {
      pos = i;
      break;
    }
  if (pos == std::string::npos) {
    out.problem = "no marker";
    return out;
  }
  out.archiveStart = pos;
  pos += 7;
  if (pos + 13 > v.size() || v[pos + 2] != 0x73) {
    out.problem = "no main header";
    return out;
  }
  uint16_t mainLength = Le16(&v[pos + 5]);
  out.mainFlags = Le16(&v[pos + 3]);
  out.mainCheckOk = Le16(&v[pos]) == (BitCrc32(&v[pos + 2], mainLength - 2) & 0xFFFF);
  pos += mainLength;
  bool encrypted = (out.mainFlags & 0x0080) != 0;
  while (pos < v.size()) {
    Block b;
    b.start = pos;
    if (encrypted) {
      if (pos + 8 + 16 > v.size()) {
        out.problem = "cut encrypted header";
        return out;
      }
      const uint8_t* salt = &v[pos];
      std::vector<uint8_t> first(&v[pos + 8], &v[pos + 24]);
      BlockDecryptor d;
      DeriveKey(d, password, salt, v36, false);
      DecryptBlocks(d, first.data(), 16);
      size_t length = Le16(&first[5]);
      size_t padded = (length + 15) & ~size_t(15);
      if (length < 7 || pos + 8 + padded > v.size()) {
        out.problem = "bad encrypted header";
        return out;
      }
      std::vector<uint8_t> all(&v[pos + 8], &v[pos + 8 + padded]);
      BlockDecryptor d2;
      DeriveKey(d2, password, salt, v36, false);
      DecryptBlocks(d2, all.data(), static_cast<int32_t>(padded));
      b.h.assign(all.begin(), all.begin() + length);
      pos += 8 + padded;
    } else {
      if (pos + 7 > v.size()) {
        out.problem = "cut header";
        return out;
      }
      size_t length = Le16(&v[pos + 5]);
      if (length < 7 || pos + length > v.size()) {
        out.problem = "bad header length";
        return out;
      }
      b.h.assign(&v[pos], &v[pos + length]);
      pos += length;
    }
    b.kind = b.h[2];
    b.flags = Le16(&b.h[3]);
    b.checkOk = Le16(&b.h[0]) == (BitCrc32(&b.h[2], b.h.size() - 2) & 0xFFFF);
    if (b.kind == 0x74 || b.kind == 0x7A) {
      b.packed = Le32(&b.h[7]);
      size_t nameAt = 32;
      if (b.flags & 0x0100) {
        b.packed |= static_cast<uint64_t>(Le32(&b.h[32])) << 32;
        nameAt = 40;
      }
      size_t nameLength = Le16(&b.h[26]);
      b.name.assign(reinterpret_cast<const char*>(&b.h[nameAt]), nameLength);
      if (pos + b.packed > v.size()) {
        out.problem = "cut data";
        return out;
      }
      b.data.assign(v.begin() + pos, v.begin() + pos + static_cast<size_t>(b.packed));
      pos += static_cast<size_t>(b.packed);
    }
    out.blocks.push_back(b);
    if (b.kind == 0x7B) {
      out.ok = pos == v.size();
      if (!out.ok) out.problem = "bytes after the end block";
      return out;
    }
  }
  out.problem = "no end block";
  return out;
}

}  // namespace wtest

#pragma once
// Plain reference models of the hash and the key derivation, deliberately
// unlike the product code: a full 80-word schedule, vector bookkeeping, one
// step at a time. The tests compare the product against these.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ref {

inline uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// The 80 schedule words of one block.
inline std::vector<uint32_t> Schedule(const uint8_t* block) {
  std::vector<uint32_t> w(80);
  for (int t = 0; t < 16; ++t)
    w[t] = (uint32_t(block[4 * t]) << 24) | (uint32_t(block[4 * t + 1]) << 16) |
           (uint32_t(block[4 * t + 2]) << 8) | block[4 * t + 3];
  for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  return w;
}

// What an in-place compression leaves in a block: W64..W79, little-endian.
inline std::vector<uint8_t> ScheduleTail(const uint8_t* block) {
  std::vector<uint32_t> w = Schedule(block);
  std::vector<uint8_t> out;
  for (int t = 64; t < 80; ++t)
    for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w[t] >> (8 * b)));
  return out;
}

inline void Compress(uint32_t h[5], const uint8_t* block) {
  std::vector<uint32_t> w = Schedule(block);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
    else if (t < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
    else if (t < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
    else { f = b ^ c ^ d; k = 0xCA62C1D6; }
    uint32_t temp = Rol(a, 5) + f + e + k + w[t];
    e = d; d = c; c = Rol(b, 30); b = a; a = temp;
  }
  h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
}

// Streaming SHA-1 in which whole blocks of an update that do not need the
// pending bytes are compressed from the caller's memory and, unless keepInput,
// replaced by their schedule tail.
struct Sha1 {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::vector<uint8_t> pending;
  uint64_t total = 0;

  void Update(uint8_t* data, size_t n, bool keepInput) {
    total += n;
    size_t pos = 0;
    if (pending.size() + n >= 64) {
      size_t take = 64 - pending.size();
      pending.insert(pending.end(), data, data + take);
      Compress(h, pending.data());
      pending.clear();
      pos = take;
      while (n - pos >= 64) {
        Compress(h, data + pos);
        if (!keepInput) {
          std::vector<uint8_t> tail = ScheduleTail(data + pos);
          // ScheduleTail reads the original block, Compress too: same source.
          std::memcpy(data + pos, tail.data(), 64);
        }
        pos += 64;
      }
    }
    pending.insert(pending.end(), data + pos, data + n);
  }

  // Standard padding over a copy; the stream itself can go on.
  std::vector<uint32_t> Digest() const {
    Sha1 copy = *this;
    uint64_t bits = total * 8;
    std::vector<uint8_t> pad(1, 0x80);
    while ((copy.total + pad.size()) % 64 != 56) pad.push_back(0);
    for (int i = 7; i >= 0; --i) pad.push_back(uint8_t(bits >> (8 * i)));
    copy.Update(pad.data(), pad.size(), true);
    return std::vector<uint32_t>(copy.h, copy.h + 5);
  }
};

inline std::string Hex(const std::vector<uint32_t>& words) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint32_t w : words)
    for (int i = 28; i >= 0; i -= 4) s += digits[(w >> i) & 15];
  return s;
}

struct KeyIv {
  std::vector<uint8_t> key, iv;
};

// The derivation step by step: ASCII passwords only (their UTF-16 form is each
// byte followed by a zero).
inline KeyIv Derive(const std::string& password, const uint8_t* salt, bool keepInput) {
  std::vector<uint8_t> p;
  for (char c : password) {
    p.push_back(uint8_t(c));
    p.push_back(0);
  }
  if (salt != nullptr) p.insert(p.end(), salt, salt + 8);
  Sha1 s;
  KeyIv out;
  out.iv.resize(16);
  for (uint32_t i = 0; i < 262144; ++i) {
    s.Update(p.data(), p.size(), keepInput);
    uint8_t counter[3] = {uint8_t(i & 0xFF), uint8_t((i >> 8) & 0xFF), uint8_t((i >> 16) & 0xFF)};
    s.Update(counter, 3, keepInput);
    if (i % 16384 == 0) out.iv[i / 16384] = uint8_t(s.Digest()[4] & 0xFF);
  }
  std::vector<uint32_t> h = s.Digest();
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 4; ++m) out.key.push_back(uint8_t((h[k] >> (8 * m)) & 0xFF));
  return out;
}

}  // namespace ref

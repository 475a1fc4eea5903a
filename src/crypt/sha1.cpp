#include "crypt/sha1.h"

#include <cstring>

#include "crypt/secure_zero.h"

namespace {

inline uint32_t Rol(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreLittleEndian32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
}

}  // namespace

// The schedule lives in sixteen words that roll over as the steps go on, the
// same sixteen words an in-place transform leaves in the block. They are kept in
// registers/locals and written back once at the end, which gives the same bytes
// as overwriting word by word.
#define QEL_SHA1_W(t) \
  (w[(t) & 15] = Rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
#define QEL_SHA1_R0(v, x, y, z, u, t) \
  u += ((x & (y ^ z)) ^ z) + w[t] + 0x5A827999u + Rol(v, 5); x = Rol(x, 30);
#define QEL_SHA1_R1(v, x, y, z, u, t) \
  u += ((x & (y ^ z)) ^ z) + QEL_SHA1_W(t) + 0x5A827999u + Rol(v, 5); x = Rol(x, 30);
#define QEL_SHA1_R2(v, x, y, z, u, t) \
  u += (x ^ y ^ z) + QEL_SHA1_W(t) + 0x6ED9EBA1u + Rol(v, 5); x = Rol(x, 30);
#define QEL_SHA1_R3(v, x, y, z, u, t) \
  u += (((x | y) & z) | (x & y)) + QEL_SHA1_W(t) + 0x8F1BBCDCu + Rol(v, 5); x = Rol(x, 30);
#define QEL_SHA1_R4(v, x, y, z, u, t) \
  u += (x ^ y ^ z) + QEL_SHA1_W(t) + 0xCA62C1D6u + Rol(v, 5); x = Rol(x, 30);

void Sha1Transform(Sha1Context& context, uint8_t block[64], bool keepInput) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian32(block + 4 * i);

  uint32_t a = context.HashState[0], b = context.HashState[1], c = context.HashState[2],
           d = context.HashState[3], e = context.HashState[4];

#if defined(__OPTIMIZE_SIZE__)
  // Builds for size (the self-extractor) take the rolled form: a fifth of the
  // code, and key derivation still only spends milliseconds in it.
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & (c ^ d)) ^ d;
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = ((b | c) & d) | (b & c);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t next = Rol(a, 5) + f + e + k + (t < 16 ? w[t] : QEL_SHA1_W(t));
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = next;
  }
#else
  QEL_SHA1_R0(a, b, c, d, e, 0) QEL_SHA1_R0(e, a, b, c, d, 1) QEL_SHA1_R0(d, e, a, b, c, 2)
  QEL_SHA1_R0(c, d, e, a, b, 3) QEL_SHA1_R0(b, c, d, e, a, 4) QEL_SHA1_R0(a, b, c, d, e, 5)
  QEL_SHA1_R0(e, a, b, c, d, 6) QEL_SHA1_R0(d, e, a, b, c, 7) QEL_SHA1_R0(c, d, e, a, b, 8)
  QEL_SHA1_R0(b, c, d, e, a, 9) QEL_SHA1_R0(a, b, c, d, e, 10) QEL_SHA1_R0(e, a, b, c, d, 11)
  QEL_SHA1_R0(d, e, a, b, c, 12) QEL_SHA1_R0(c, d, e, a, b, 13) QEL_SHA1_R0(b, c, d, e, a, 14)
  QEL_SHA1_R0(a, b, c, d, e, 15) QEL_SHA1_R1(e, a, b, c, d, 16) QEL_SHA1_R1(d, e, a, b, c, 17)
  QEL_SHA1_R1(c, d, e, a, b, 18) QEL_SHA1_R1(b, c, d, e, a, 19)

  QEL_SHA1_R2(a, b, c, d, e, 20) QEL_SHA1_R2(e, a, b, c, d, 21) QEL_SHA1_R2(d, e, a, b, c, 22)
  QEL_SHA1_R2(c, d, e, a, b, 23) QEL_SHA1_R2(b, c, d, e, a, 24) QEL_SHA1_R2(a, b, c, d, e, 25)
  QEL_SHA1_R2(e, a, b, c, d, 26) QEL_SHA1_R2(d, e, a, b, c, 27) QEL_SHA1_R2(c, d, e, a, b, 28)
  QEL_SHA1_R2(b, c, d, e, a, 29) QEL_SHA1_R2(a, b, c, d, e, 30) QEL_SHA1_R2(e, a, b, c, d, 31)
  QEL_SHA1_R2(d, e, a, b, c, 32) QEL_SHA1_R2(c, d, e, a, b, 33) QEL_SHA1_R2(b, c, d, e, a, 34)
  QEL_SHA1_R2(a, b, c, d, e, 35) QEL_SHA1_R2(e, a, b, c, d, 36) QEL_SHA1_R2(d, e, a, b, c, 37)
  QEL_SHA1_R2(c, d, e, a, b, 38) QEL_SHA1_R2(b, c, d, e, a, 39)

  QEL_SHA1_R3(a, b, c, d, e, 40) QEL_SHA1_R3(e, a, b, c, d, 41) QEL_SHA1_R3(d, e, a, b, c, 42)
  QEL_SHA1_R3(c, d, e, a, b, 43) QEL_SHA1_R3(b, c, d, e, a, 44) QEL_SHA1_R3(a, b, c, d, e, 45)
  QEL_SHA1_R3(e, a, b, c, d, 46) QEL_SHA1_R3(d, e, a, b, c, 47) QEL_SHA1_R3(c, d, e, a, b, 48)
  QEL_SHA1_R3(b, c, d, e, a, 49) QEL_SHA1_R3(a, b, c, d, e, 50) QEL_SHA1_R3(e, a, b, c, d, 51)
  QEL_SHA1_R3(d, e, a, b, c, 52) QEL_SHA1_R3(c, d, e, a, b, 53) QEL_SHA1_R3(b, c, d, e, a, 54)
  QEL_SHA1_R3(a, b, c, d, e, 55) QEL_SHA1_R3(e, a, b, c, d, 56) QEL_SHA1_R3(d, e, a, b, c, 57)
  QEL_SHA1_R3(c, d, e, a, b, 58) QEL_SHA1_R3(b, c, d, e, a, 59)

  QEL_SHA1_R4(a, b, c, d, e, 60) QEL_SHA1_R4(e, a, b, c, d, 61) QEL_SHA1_R4(d, e, a, b, c, 62)
  QEL_SHA1_R4(c, d, e, a, b, 63) QEL_SHA1_R4(b, c, d, e, a, 64) QEL_SHA1_R4(a, b, c, d, e, 65)
  QEL_SHA1_R4(e, a, b, c, d, 66) QEL_SHA1_R4(d, e, a, b, c, 67) QEL_SHA1_R4(c, d, e, a, b, 68)
  QEL_SHA1_R4(b, c, d, e, a, 69) QEL_SHA1_R4(a, b, c, d, e, 70) QEL_SHA1_R4(e, a, b, c, d, 71)
  QEL_SHA1_R4(d, e, a, b, c, 72) QEL_SHA1_R4(c, d, e, a, b, 73) QEL_SHA1_R4(b, c, d, e, a, 74)
  QEL_SHA1_R4(a, b, c, d, e, 75) QEL_SHA1_R4(e, a, b, c, d, 76) QEL_SHA1_R4(d, e, a, b, c, 77)
  QEL_SHA1_R4(c, d, e, a, b, 78) QEL_SHA1_R4(b, c, d, e, a, 79)

#endif

  context.HashState[0] += a;
  context.HashState[1] += b;
  context.HashState[2] += c;
  context.HashState[3] += d;
  context.HashState[4] += e;

  if (!keepInput) {
    for (int i = 0; i < 16; ++i) StoreLittleEndian32(block + 4 * i, w[i]);
  }
  // With keepInput the schedule stays in this frame only; it is derived from
  // password bytes during key derivation, so it does not outlive the call.
  SecureZero(w, sizeof(w));
}

#undef QEL_SHA1_W
#undef QEL_SHA1_R0
#undef QEL_SHA1_R1
#undef QEL_SHA1_R2
#undef QEL_SHA1_R3
#undef QEL_SHA1_R4

void Sha1Init(Sha1Context& context) {
  context.HashState[0] = 0x67452301u;
  context.HashState[1] = 0xEFCDAB89u;
  context.HashState[2] = 0x98BADCFEu;
  context.HashState[3] = 0x10325476u;
  context.HashState[4] = 0xC3D2E1F0u;
  context.BitCount[0] = 0;
  context.BitCount[1] = 0;
}

void Sha1Update(Sha1Context& context, uint8_t* data, uint32_t count, bool keepInput) {
  uint32_t used = (context.BitCount[0] >> 3) & 63;
  uint32_t low = context.BitCount[0] + (count << 3);
  if (low < context.BitCount[0]) ++context.BitCount[1];
  context.BitCount[0] = low;
  context.BitCount[1] += count >> 29;

  uint32_t pos = 0;
  if (used + count >= 64) {
    pos = 64 - used;
    std::memcpy(context.Buffer + used, data, pos);
    Sha1Transform(context, context.Buffer, keepInput);
    // Whole blocks are compressed straight from the caller's memory; with
    // keepInput false that is what overwrites them.
    for (; count - pos >= 64; pos += 64) Sha1Transform(context, data + pos, keepInput);
    used = 0;
  }
  if (count > pos) std::memcpy(context.Buffer + used, data + pos, count - pos);
}

void Sha1Final(Sha1Context& context, uint32_t digest[5], bool keepInput) {
  uint8_t length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = uint8_t(context.BitCount[1] >> (24 - 8 * i));
    length[4 + i] = uint8_t(context.BitCount[0] >> (24 - 8 * i));
  }
  // 0x80, then zeros up to 448 bits modulo 512. Fed as one run; the digest is the
  // same as byte by byte and the run is a local buffer, so an in-place transform
  // of part of it harms nothing.
  uint8_t padding[64 + 8] = {0x80};
  uint32_t used = (context.BitCount[0] >> 3) & 63;
  uint32_t padLength = used < 56 ? 56 - used : 120 - used;
  Sha1Update(context, padding, padLength, keepInput);
  Sha1Update(context, length, 8, keepInput);
  for (int i = 0; i < 5; ++i) digest[i] = context.HashState[i];
  SecureZero(&context, sizeof(context));
  SecureZero(length, sizeof(length));
  SecureZero(padding, sizeof(padding));
}

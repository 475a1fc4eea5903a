/*
 * Implements AES-128 with lookup tables computed at run time from GF(2^8) arithmetic, plus an
 * AES-instruction path for the CBC loops on x86 GCC and Clang builds. BuildTables fills AesTables
 * once, and every table-using entry calls PrepareAesTables first (key expansion does so too), so
 * the round code never sees an unready set. Round keys arrive as byte blocks: the table path turns
 * them into little-endian column words in RoundWords, and the instruction path loads them straight
 * into SSE registers. Both paths wipe their copies afterwards. UseHardware probes the CPU once and
 * picks the path for each CBC call, while the single-block functions always use the tables.
 */
#include "crypt/aes128.h"

#include <cstring>

#include "crypt/secure_zero.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__i386__) || defined(__x86_64__))
#define QEL_AES_HARDWARE 1
#include <cpuid.h>
#include <wmmintrin.h>
#include <emmintrin.h>
#else
#define QEL_AES_HARDWARE 0
#endif

namespace {

// Column words are little-endian: row 0 of a column is the low byte. The four
// round tables of each direction are byte rotations of the first one.
struct AesTableSet {
  // Set only after every table is filled, so PrepareAesTables builds the tables at most once.
  bool Ready = false;
  uint8_t Sbox[256];
  uint8_t InvSbox[256];
  // Te[k][b] is Te[0][b] rotated left by 8k bits, so one lookup per row places that row's
  // MixColumns contribution in the right byte lanes; Td works the same way for the inverse.
  uint32_t Te[4][256];
  uint32_t Td[4][256];
};
AesTableSet AesTables;

// Builds the word byte by byte, so the column layout is little-endian on any host.
inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void Store32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
}

// The bits == 0 case is split out because shifting a 32-bit value by 32 is undefined; the tables
// call this with 0 for k = 0.
inline uint32_t Rotl(uint32_t value, int bits) {
  return bits == 0 ? value : (value << bits) | (value >> (32 - bits));
}

// Multiplies by 2 in GF(2^8), reducing by the AES polynomial when the top bit falls out. For
// example, XTime(0x80) is 0x1B.
inline uint8_t XTime(uint8_t value) {
  return uint8_t((value << 1) ^ ((value & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiply: for b = 0x0E it sums a·2, a·4 and a·8.
uint8_t GfMultiply(uint8_t a, uint8_t b) {
  uint8_t result = 0;
  while (b != 0) {
    if (b & 1) result ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return result;
}

void BuildTables() {
  AesTableSet& t = AesTables;
  // Powers and logarithms of the generator 3 give the multiplicative inverses.
  uint8_t power[256];
  // Entry 0 is never assigned by the loop; the inverse step handles 0 on its own.
  uint8_t logarithm[256] = {0};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    power[i] = x;
    logarithm[x] = uint8_t(i);
    // x ^ XTime(x) is x·3. Because 3 generates the multiplicative group, the 255 powers reach
    // every non-zero byte exactly once.
    x = uint8_t(x ^ XTime(x));
  }
  // Lets 255 - logarithm[i] reach 255 when i is 1 (logarithm 0), giving 1 as its own inverse.
  power[255] = power[0];
  for (int i = 0; i < 256; ++i) {
    // 0 has no inverse and maps to 0, as AES requires.
    uint8_t inverse = i == 0 ? 0 : power[255 - logarithm[i]];
    uint8_t s = inverse;
    uint8_t r = inverse;
    // The AES affine transform XORs the inverse with its left rotations by 1 to 4 bits, then with
    // 0x63. For i = 0 this gives Sbox[0] = 0x63.
    for (int k = 0; k < 4; ++k) {
      r = uint8_t((r << 1) | (r >> 7));
      s ^= r;
    }
    s ^= 0x63;
    t.Sbox[i] = s;
    // The S-box is a bijection, so inverting it writes every InvSbox entry exactly once.
    t.InvSbox[s] = uint8_t(i);
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.Sbox[i];
    // Rows 0..3 of the column are 2s, s, s and 3s, the MixColumns column of the S-box output.
    uint32_t e = uint32_t(XTime(s)) | (uint32_t(s) << 8) | (uint32_t(s) << 16) |
                 (uint32_t(uint8_t(XTime(s) ^ s)) << 24);
    uint8_t v = t.InvSbox[i];
    // Rows 0..3 hold the InvMixColumns coefficients 14, 9, 13 and 11 times the inverse S-box
    // output.
    uint32_t d = uint32_t(GfMultiply(v, 0x0E)) | (uint32_t(GfMultiply(v, 0x09)) << 8) |
                 (uint32_t(GfMultiply(v, 0x0D)) << 16) | (uint32_t(GfMultiply(v, 0x0B)) << 24);
    for (int k = 0; k < 4; ++k) {
      t.Te[k][i] = Rotl(e, 8 * k);
      t.Td[k][i] = Rotl(d, 8 * k);
    }
  }
  t.Ready = true;
}

// Round keys as column words, loaded once per call so the loops touch no bytes.
struct RoundWords {
  uint32_t w[44];
  // 11 round keys of 4 words make up the 44 words.
  explicit RoundWords(const Aes128RoundKeys roundKeys) {
    for (int i = 0; i < 11; ++i)
      for (int j = 0; j < 4; ++j) w[4 * i + j] = Load32(roundKeys[i] + 4 * j);
  }
  // Wipes this stack copy of the key schedule on every exit path.
  ~RoundWords() { SecureZero(w, sizeof(w)); }
};

// Applies the initial AddRoundKey, then rounds 1..9 through Te, where each lookup does SubBytes,
// ShiftRows and MixColumns at once. It needs the encryption schedule.
inline void EncryptWords(const uint32_t* rk, uint32_t s[4]) {
  const AesTableSet& t = AesTables;
  uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    const uint32_t* k = rk + 4 * round;
    // Row r of new column c comes from old column (c + r) mod 4; this choice of source words is
    // ShiftRows.
    uint32_t t0 = t.Te[0][s0 & 0xFF] ^ t.Te[1][(s1 >> 8) & 0xFF] ^ t.Te[2][(s2 >> 16) & 0xFF] ^ t.Te[3][s3 >> 24] ^ k[0];
    uint32_t t1 = t.Te[0][s1 & 0xFF] ^ t.Te[1][(s2 >> 8) & 0xFF] ^ t.Te[2][(s3 >> 16) & 0xFF] ^ t.Te[3][s0 >> 24] ^ k[1];
    uint32_t t2 = t.Te[0][s2 & 0xFF] ^ t.Te[1][(s3 >> 8) & 0xFF] ^ t.Te[2][(s0 >> 16) & 0xFF] ^ t.Te[3][s1 >> 24] ^ k[2];
    uint32_t t3 = t.Te[0][s3 & 0xFF] ^ t.Te[1][(s0 >> 8) & 0xFF] ^ t.Te[2][(s1 >> 16) & 0xFF] ^ t.Te[3][s2 >> 24] ^ k[3];
    s0 = t0; s1 = t1; s2 = t2; s3 = t3;
  }
  // The last round has no MixColumns, so bytes come straight from the S-box into their row and
  // round key 10 is added.
  const uint8_t* sb = t.Sbox;
  const uint32_t* k = rk + 40;
  s[0] = (uint32_t(sb[s0 & 0xFF]) | (uint32_t(sb[(s1 >> 8) & 0xFF]) << 8) | (uint32_t(sb[(s2 >> 16) & 0xFF]) << 16) | (uint32_t(sb[s3 >> 24]) << 24)) ^ k[0];
  s[1] = (uint32_t(sb[s1 & 0xFF]) | (uint32_t(sb[(s2 >> 8) & 0xFF]) << 8) | (uint32_t(sb[(s3 >> 16) & 0xFF]) << 16) | (uint32_t(sb[s0 >> 24]) << 24)) ^ k[1];
  s[2] = (uint32_t(sb[s2 & 0xFF]) | (uint32_t(sb[(s3 >> 8) & 0xFF]) << 8) | (uint32_t(sb[(s0 >> 16) & 0xFF]) << 16) | (uint32_t(sb[s1 >> 24]) << 24)) ^ k[2];
  s[3] = (uint32_t(sb[s3 & 0xFF]) | (uint32_t(sb[(s0 >> 8) & 0xFF]) << 8) | (uint32_t(sb[(s1 >> 16) & 0xFF]) << 16) | (uint32_t(sb[s2 >> 24]) << 24)) ^ k[3];
}

inline void DecryptWords(const uint32_t* rk, uint32_t s[4]) {
  const AesTableSet& t = AesTables;
  const uint32_t* k = rk + 40;
  uint32_t s0 = s[0] ^ k[0], s1 = s[1] ^ k[1], s2 = s[2] ^ k[2], s3 = s[3] ^ k[3];
  for (int round = 9; round > 0; --round) {
    k = rk + 4 * round;
    uint32_t t0 = t.Td[0][s0 & 0xFF] ^ t.Td[1][(s3 >> 8) & 0xFF] ^ t.Td[2][(s2 >> 16) & 0xFF] ^ t.Td[3][s1 >> 24] ^ k[0];
    uint32_t t1 = t.Td[0][s1 & 0xFF] ^ t.Td[1][(s0 >> 8) & 0xFF] ^ t.Td[2][(s3 >> 16) & 0xFF] ^ t.Td[3][s2 >> 24] ^ k[1];
    uint32_t t2 = t.Td[0][s2 & 0xFF] ^ t.Td[1][(s1 >> 8) & 0xFF] ^ t.Td[2][(s0 >> 16) & 0xFF] ^ t.Td[3][s3 >> 24] ^ k[2];
    uint32_t t3 = t.Td[0][s3 & 0xFF] ^ t.Td[1][(s2 >> 8) & 0xFF] ^ t.Td[2][(s1 >> 16) & 0xFF] ^ t.Td[3][s0 >> 24] ^ k[3];
    s0 = t0; s1 = t1; s2 = t2; s3 = t3;
  }
  const uint8_t* ib = t.InvSbox;
  // The final round adds round key 0, which the decryption schedule leaves unchanged.
  s[0] = (uint32_t(ib[s0 & 0xFF]) | (uint32_t(ib[(s3 >> 8) & 0xFF]) << 8) | (uint32_t(ib[(s2 >> 16) & 0xFF]) << 16) | (uint32_t(ib[s1 >> 24]) << 24)) ^ rk[0];
  s[1] = (uint32_t(ib[s1 & 0xFF]) | (uint32_t(ib[(s0 >> 8) & 0xFF]) << 8) | (uint32_t(ib[(s3 >> 16) & 0xFF]) << 16) | (uint32_t(ib[s2 >> 24]) << 24)) ^ rk[1];
  s[2] = (uint32_t(ib[s2 & 0xFF]) | (uint32_t(ib[(s1 >> 8) & 0xFF]) << 8) | (uint32_t(ib[(s0 >> 16) & 0xFF]) << 16) | (uint32_t(ib[s3 >> 24]) << 24)) ^ rk[2];
  s[3] = (uint32_t(ib[s3 & 0xFF]) | (uint32_t(ib[(s2 >> 8) & 0xFF]) << 8) | (uint32_t(ib[(s1 >> 16) & 0xFF]) << 16) | (uint32_t(ib[s0 >> 24]) << 24)) ^ rk[3];
}

inline void LoadBlock(const uint8_t* p, uint32_t s[4]) {
  for (int j = 0; j < 4; ++j) s[j] = Load32(p + 4 * j);
}

inline void StoreBlock(uint8_t* p, const uint32_t s[4]) {
  for (int j = 0; j < 4; ++j) Store32(p + 4 * j, s[j]);
}

#if QEL_AES_HARDWARE
// 32-bit Windows keeps only 4-byte stack alignment; realign where SSE values may
// spill.
#if defined(__i386__)
#define QEL_AES_TARGET __attribute__((target("aes,sse2"), force_align_arg_pointer))
#else
#define QEL_AES_TARGET __attribute__((target("aes,sse2")))
#endif

// Reads CPUID leaf 1: ECX bit 25 is AES and EDX bit 26 is SSE2. Returns false when the leaf cannot
// be read.
bool CpuHasAes() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & (1u << 25)) != 0 && (d & (1u << 26)) != 0;
}

// Expects the decryption schedule, which is what aesdec applies. Each plaintext block is the
// decrypted block XORed with the ciphertext before it.
QEL_AES_TARGET void CbcDecryptHardware(const Aes128RoundKeys roundKeys, uint8_t chain[16], uint8_t* data,
                                       size_t blocks) {
  __m128i k[11];
  for (int i = 0; i < 11; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[i]));
  __m128i iv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  // Blocks of CBC decryption are independent, so four run interleaved to hide
  // the latency of the round instruction.
  for (; blocks >= 4; blocks -= 4, data += 64) {
    __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
    __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32));
    __m128i c3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48));
    __m128i x0 = _mm_xor_si128(c0, k[10]), x1 = _mm_xor_si128(c1, k[10]);
    __m128i x2 = _mm_xor_si128(c2, k[10]), x3 = _mm_xor_si128(c3, k[10]);
    for (int r = 9; r > 0; --r) {
      x0 = _mm_aesdec_si128(x0, k[r]);
      x1 = _mm_aesdec_si128(x1, k[r]);
      x2 = _mm_aesdec_si128(x2, k[r]);
      x3 = _mm_aesdec_si128(x3, k[r]);
    }
    x0 = _mm_xor_si128(_mm_aesdeclast_si128(x0, k[0]), iv);
    // Inside a group each block chains on the previous loaded ciphertext, and c3 carries over to
    // the next group. For 5 blocks, one group of four runs, then the tail loop decrypts the fifth
    // with iv = c3.
    x1 = _mm_xor_si128(_mm_aesdeclast_si128(x1, k[0]), c0);
    x2 = _mm_xor_si128(_mm_aesdeclast_si128(x2, k[0]), c1);
    x3 = _mm_xor_si128(_mm_aesdeclast_si128(x3, k[0]), c2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data), x0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 16), x1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 32), x2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 48), x3);
    iv = c3;
  }
  for (; blocks > 0; --blocks, data += 16) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    __m128i x = _mm_xor_si128(c, k[10]);
    for (int r = 9; r > 0; --r) x = _mm_aesdec_si128(x, k[r]);
    x = _mm_xor_si128(_mm_aesdeclast_si128(x, k[0]), iv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data), x);
    iv = c;
  }
  // Leaves the last ciphertext block in chain, so the next call continues the same stream.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), iv);
  // Clears the round-key copies held on the stack.
  SecureZero(k, sizeof(k));
}

// Each block needs the previous ciphertext, so encryption cannot be interleaved the way decryption
// is.
QEL_AES_TARGET void CbcEncryptHardware(const Aes128RoundKeys roundKeys, uint8_t chain[16], uint8_t* data,
                                       size_t blocks) {
  __m128i k[11];
  for (int i = 0; i < 11; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[i]));
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (; blocks > 0; --blocks, data += 16) {
    // XORs the plaintext into the previous ciphertext (or the IV) before encrypting.
    x = _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    x = _mm_xor_si128(x, k[0]);
    for (int r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, k[r]);
    x = _mm_aesenclast_si128(x, k[10]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data), x);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), x);
  SecureZero(k, sizeof(k));
}

// Probed lazily on the first UseHardware call and never again.
int HardwareState = -1;  // -1 not probed yet, 0 absent, 1 present
// Set to false by Aes128AllowHardware to force the table path without discarding the probe result.
bool HardwareAllowed = true;

bool UseHardware() {
  if (HardwareState < 0) HardwareState = CpuHasAes() ? 1 : 0;
  return HardwareAllowed && HardwareState == 1;
}
#else
bool UseHardware() { return false; }
#endif

}  // namespace

void PrepareAesTables() {
  if (!AesTables.Ready) BuildTables();
}

// Expands the key into words 4..43. Every fourth word goes through RotWord, SubWord and the round
// constant before the XOR with the word four back.
void Aes128ExpandEncryptKey(const uint8_t key[16], Aes128RoundKeys roundKeys) {
  PrepareAesTables();
  const uint8_t* sb = AesTables.Sbox;
  uint32_t w[44];
  for (int i = 0; i < 4; ++i) w[i] = Load32(key + 4 * i);
  // XTime doubles the constant, giving 1, 2, 4, 8, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36 for i = 4,
  // 8, ..., 40.
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = w[i - 1];
    if (i % 4 == 0) {
      // RotWord moves byte 1 to the front: a right rotation of a little-endian word.
      temp = (temp >> 8) | (temp << 24);
      temp = uint32_t(sb[temp & 0xFF]) | (uint32_t(sb[(temp >> 8) & 0xFF]) << 8) |
             (uint32_t(sb[(temp >> 16) & 0xFF]) << 16) | (uint32_t(sb[temp >> 24]) << 24);
      // The constant goes into the low byte, which is row 0 in the little-endian layout.
      temp ^= rcon;
      rcon = XTime(rcon);
    }
    w[i] = w[i - 4] ^ temp;
  }
  for (int i = 0; i < 11; ++i)
    for (int j = 0; j < 4; ++j) Store32(roundKeys[i] + 4 * j, w[4 * i + j]);
  // Wipes the word copy of the schedule.
  SecureZero(w, sizeof(w));
}

void Aes128ExpandDecryptKey(const uint8_t key[16], Aes128RoundKeys roundKeys) {
  Aes128ExpandEncryptKey(key, roundKeys);
  const AesTableSet& t = AesTables;
  // InvMixColumns through the decryption tables: Td includes InvSubBytes, which
  // S-box lookups cancel.
  for (int i = 1; i < 10; ++i) {
    for (int j = 0; j < 4; ++j) {
      uint32_t v = Load32(roundKeys[i] + 4 * j);
      v = t.Td[0][t.Sbox[v & 0xFF]] ^ t.Td[1][t.Sbox[(v >> 8) & 0xFF]] ^
          t.Td[2][t.Sbox[(v >> 16) & 0xFF]] ^ t.Td[3][t.Sbox[v >> 24]];
      Store32(roundKeys[i] + 4 * j, v);
    }
  }
}

// Single-block entries always take the table path. EncryptBlock needs an encryption schedule and
// DecryptBlock a decryption schedule.
void Aes128EncryptBlock(const Aes128RoundKeys roundKeys, const uint8_t in[16], uint8_t out[16]) {
  PrepareAesTables();
  RoundWords rk(roundKeys);
  uint32_t s[4];
  LoadBlock(in, s);
  EncryptWords(rk.w, s);
  StoreBlock(out, s);
}

void Aes128DecryptBlock(const Aes128RoundKeys roundKeys, const uint8_t in[16], uint8_t out[16]) {
  PrepareAesTables();
  RoundWords rk(roundKeys);
  uint32_t s[4];
  LoadBlock(in, s);
  DecryptWords(rk.w, s);
  StoreBlock(out, s);
}

void Aes128CbcEncrypt(const Aes128RoundKeys roundKeys, uint8_t chain[16], uint8_t* data, size_t blocks) {
  // A null buffer or zero blocks returns at once and leaves chain unchanged.
  if (data == nullptr || blocks == 0) return;
#if QEL_AES_HARDWARE
  if (UseHardware()) {
    CbcEncryptHardware(roundKeys, chain, data, blocks);
    return;
  }
#endif
  PrepareAesTables();
  RoundWords rk(roundKeys);
  uint32_t s[4], x[4];
  LoadBlock(chain, s);
  for (; blocks > 0; --blocks, data += 16) {
    LoadBlock(data, x);
    for (int j = 0; j < 4; ++j) s[j] ^= x[j];
    // The encrypted state is both this block's output and the chaining value for the next block.
    EncryptWords(rk.w, s);
    StoreBlock(data, s);
  }
  StoreBlock(chain, s);
}

void Aes128CbcDecrypt(const Aes128RoundKeys roundKeys, uint8_t chain[16], uint8_t* data, size_t blocks) {
  if (data == nullptr || blocks == 0) return;
#if QEL_AES_HARDWARE
  if (UseHardware()) {
    CbcDecryptHardware(roundKeys, chain, data, blocks);
    return;
  }
#endif
  PrepareAesTables();
  RoundWords rk(roundKeys);
  uint32_t iv[4], c[4], s[4];
  LoadBlock(chain, iv);
  for (; blocks > 0; --blocks, data += 16) {
    LoadBlock(data, c);
    // Decrypts a copy because the output overwrites data in place, while the ciphertext in c is
    // still needed as the next IV.
    for (int j = 0; j < 4; ++j) s[j] = c[j];
    DecryptWords(rk.w, s);
    for (int j = 0; j < 4; ++j) {
      s[j] ^= iv[j];
      iv[j] = c[j];
    }
    StoreBlock(data, s);
  }
  // As on the instruction path, chain ends as the last ciphertext block.
  StoreBlock(chain, iv);
}

// The first call probes the CPU.
bool Aes128HardwareActive() { return UseHardware(); }

void Aes128AllowHardware(bool allow) {
#if QEL_AES_HARDWARE
  // Builds without the instruction path ignore this switch.
  HardwareAllowed = allow;
#else
  (void)allow;
#endif
}

#include "core/crc32.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QEL_CRC32_CLMUL 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {
// Slicing-by-8: entry [k][i] extends [k-1][i] by one zero byte. Row 0 is the
// classic table.
uint32_t gTable[8][256];

void Build() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    gTable[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (int k = 1; k < 8; k++) gTable[k][i] = (gTable[k - 1][i] >> 8) ^ gTable[0][gTable[k - 1][i] & 0xFF];
}

uint32_t TableUpdate(uint32_t crc, const uint8_t* p, size_t count) {
  for (; count > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; count--) crc = gTable[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  while (count >= 8) {
    uint32_t a = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    uint32_t b = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    a ^= crc;
    crc = gTable[7][a & 0xFF] ^ gTable[6][(a >> 8) & 0xFF] ^ gTable[5][(a >> 16) & 0xFF] ^ gTable[4][a >> 24] ^
          gTable[3][b & 0xFF] ^ gTable[2][(b >> 8) & 0xFF] ^ gTable[1][(b >> 16) & 0xFF] ^ gTable[0][b >> 24];
    p += 8;
    count -= 8;
  }
  while (count--) crc = gTable[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef QEL_CRC32_CLMUL
// Four lanes need 64 bytes to start; measured, the folding path already
// beats the tables at that size.
constexpr size_t kClmulMinimum = 64;

// The wide path takes 256 bytes a round; measured, from 512 bytes on it
// beats the narrow one.
constexpr size_t kWideMinimum = 512;

enum ClmulKind { kNoClmul = 0, kClmul128 = 1, kClmul512 = 2 };

__attribute__((target("xsave"))) ClmulKind AskProcessor() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return kNoClmul;
  if ((c & bit_PCLMUL) == 0 || (c & bit_SSE4_1) == 0) return kNoClmul;
  // 512-bit carry-less multiply needs the instructions and a system that
  // saves the AVX-512 registers (XCR0: SSE, AVX, opmask and both zmm halves).
  if ((c & bit_OSXSAVE) == 0) return kClmul128;
  unsigned b7 = 0, c7 = 0;
  if (!__get_cpuid_count(7, 0, &a, &b7, &c7, &d)) return kClmul128;
  if ((b7 & bit_AVX512F) == 0 || (b7 & bit_AVX512VL) == 0 || (c7 & bit_VPCLMULQDQ) == 0) return kClmul128;
  if ((_xgetbv(0) & 0xE6) != 0xE6) return kClmul128;
  return kClmul512;
}

// Folding with carry-less multiplication. In the reflected order a 16-byte
// block loaded little-endian has bit k standing for x^(127-k), so its low
// qword L holds the high-order terms: block = L*x^64 + H. A carry-less product
// of two reflected 64-bit values comes out multiplied by x, hence moving a
// block forward by D bits needs L * (x^(D+63) mod P) and H * (x^(D-1) mod P).
// The constants are those remainders in the CRC's own (bit-reversed) 32-bit
// form placed in the upper half of the qword, where bit 63-j stands for x^j.
constexpr uint64_t FoldConstant(unsigned n) {
  uint32_t r = 1;  // x^n mod P, normal bit order
  for (unsigned i = 0; i < n; i++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  uint32_t reflected = 0;
  for (int i = 0; i < 32; i++)
    if ((r >> i) & 1) reflected |= 1u << (31 - i);
  return uint64_t(reflected) << 32;
}
constexpr uint64_t kFold2048Low = FoldConstant(2048 + 63);
constexpr uint64_t kFold2048High = FoldConstant(2048 - 1);
constexpr uint64_t kFold512Low = FoldConstant(512 + 63);
constexpr uint64_t kFold512High = FoldConstant(512 - 1);
constexpr uint64_t kFold128Low = FoldConstant(128 + 63);
constexpr uint64_t kFold128High = FoldConstant(128 - 1);

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The last 16-byte blocks, then the 128 folded bits, which have the same
// remainder as everything so far: the table reduces them and takes the last
// few bytes.
__attribute__((target("pclmul,sse4.1"))) inline uint32_t FinishFold(__m128i x, const uint8_t* p, size_t count) {
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  while (count >= 16) {
    x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    count -= 16;
  }
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  const uint32_t crc = TableUpdate(0, rest, sizeof(rest));
  return TableUpdate(crc, p, count);
}

// Unaligned loads and stores only, and the stack realigned on entry: 32-bit
// Windows only promises 4-byte stack alignment.
__attribute__((target("pclmul,sse4.1"), force_align_arg_pointer, noinline)) uint32_t ClmulUpdate(uint32_t crc,
                                                                                                 const uint8_t* p,
                                                                                                 size_t count) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  // The running value enters as a prefix of the data, exactly as the table
  // path mixes it into the first bytes.
  x0 = _mm_xor_si128(x0, _mm_cvtsi32_si128(static_cast<int>(crc)));
  p += 64;
  count -= 64;
  while (count >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    x1 = _mm_xor_si128(Fold(x1, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    x2 = _mm_xor_si128(Fold(x2, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    x3 = _mm_xor_si128(Fold(x3, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    p += 64;
    count -= 64;
  }
  __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
  x = _mm_xor_si128(Fold(x, k128), x2);
  x = _mm_xor_si128(Fold(x, k128), x3);
  return FinishFold(x, p, count);
}

// The same folding on four 512-bit registers, each holding four 16-byte
// blocks side by side: 256 bytes a round, a quarter of the instructions.
#define QEL_WIDE_TARGET "pclmul,sse4.1,avx512f,avx512vl,vpclmulqdq"
__attribute__((target(QEL_WIDE_TARGET))) inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                   0x96);
}

__attribute__((target(QEL_WIDE_TARGET), force_align_arg_pointer, noinline)) uint32_t WideUpdate(uint32_t crc,
                                                                                                const uint8_t* p,
                                                                                                size_t count) {
  constexpr long long k2048High = static_cast<long long>(kFold2048High), k2048Low = static_cast<long long>(kFold2048Low);
  constexpr long long k512High = static_cast<long long>(kFold512High), k512Low = static_cast<long long>(kFold512Low);
  const __m512i k2048 = _mm512_set_epi64(k2048High, k2048Low, k2048High, k2048Low, k2048High, k2048Low, k2048High,
                                         k2048Low);
  const __m512i k512 = _mm512_set_epi64(k512High, k512Low, k512High, k512Low, k512High, k512Low, k512High, k512Low);
  __m512i z0 = _mm512_loadu_si512(p);
  __m512i z1 = _mm512_loadu_si512(p + 64);
  __m512i z2 = _mm512_loadu_si512(p + 128);
  __m512i z3 = _mm512_loadu_si512(p + 192);
  z0 = _mm512_xor_si512(z0, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  p += 256;
  count -= 256;
  while (count >= 256) {
    z0 = Fold512(z0, k2048, _mm512_loadu_si512(p));
    z1 = Fold512(z1, k2048, _mm512_loadu_si512(p + 64));
    z2 = Fold512(z2, k2048, _mm512_loadu_si512(p + 128));
    z3 = Fold512(z3, k2048, _mm512_loadu_si512(p + 192));
    p += 256;
    count -= 256;
  }
  __m512i z = Fold512(z0, k512, z1);
  z = Fold512(z, k512, z2);
  z = Fold512(z, k512, z3);
  while (count >= 64) {
    z = Fold512(z, k512, _mm512_loadu_si512(p));
    p += 64;
    count -= 64;
  }
  // Four blocks of 16 bytes in a row, the first the oldest.
  uint8_t blocks[64];
  _mm512_storeu_si512(blocks, z);
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks));
  for (int i = 16; i < 64; i += 16)
    x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + i)));
  return FinishFold(x, p, count);
}
#endif
}  // namespace

void BuildCrc32Table() {
  if (gTable[0][1] == 0) Build();
}

const uint32_t* Crc32Table() {
  BuildCrc32Table();
  return gTable[0];
}

#ifdef QEL_CRC32_CLMUL
static int gClmul = -1;  // a ClmulKind; -1 until the processor was asked
#endif

uint32_t Crc32UpdateTableOnly(uint32_t crc, const void* data, size_t count) {
  if (gTable[0][1] == 0) Build();
  return TableUpdate(crc, static_cast<const uint8_t*>(data), count);
}

namespace {
uint32_t Update(uint32_t crc, const void* data, size_t count, int widest) {
  if (gTable[0][1] == 0) Build();
  const uint8_t* p = static_cast<const uint8_t*>(data);
#ifdef QEL_CRC32_CLMUL
  // A plain global rather than a function-local static: the guard of a
  // local static pulls the C++ runtime's locking and termination code into
  // the self-extractor. Asking twice is harmless, the answer is the same.
  if (gClmul < 0) gClmul = AskProcessor();
  const int kind = gClmul < widest ? gClmul : widest;
  if (kind == kClmul512 && count >= kWideMinimum) return WideUpdate(crc, p, count);
  if (kind != kNoClmul && count >= kClmulMinimum) return ClmulUpdate(crc, p, count);
#endif
  return TableUpdate(crc, p, count);
}
}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t count) { return Update(crc, data, count, 2); }

uint32_t Crc32UpdateNarrowOnly(uint32_t crc, const void* data, size_t count) { return Update(crc, data, count, 1); }

/*
 * Checks that each forward filter transform (x86 calls, IA-64 bundles, delta, RGB, audio and byte
 * escaping) is undone exactly by an inverse written in this file. Sample generators build
 * code-like or smooth data; each test copies it, runs the forward transform, feeds the result to
 * the matching inverse and compares with the original. Further tests check the inputs the forward
 * side must refuse and that ForwardFilter picks the transform and parameters from
 * FilterTransformParams.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "pack/filter_transforms.h"

// Each forward transform must be undone exactly by the extractor's filter.
// The inverses below are written plainly from the filter descriptions, apart
// from the extractor's code, so that the two sides check each other.
namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian read; the top byte is widened to uint32_t so that shifting it by 24 cannot
// overflow a signed int. Needs p + 3 < d.size().
uint32_t Get32(const Bytes& d, size_t p) {
  return d[p] | (d[p + 1] << 8) | (d[p + 2] << 16) | (uint32_t(d[p + 3]) << 24);
}
void Put32(Bytes& d, size_t p, uint32_t v) {
  for (int i = 0; i < 4; i++) d[p + i] = uint8_t(v >> (8 * i));
}

// Blocks of 0x3C000 bytes or more come back unchanged, as X86RoundTrips expects of the forward
// side too. A stored address a becomes a + 16 MB when negative but a + off is not, becomes a - off
// when 0 <= a < 16 MB, and is otherwise kept.
Bytes InverseX86(Bytes d, uint32_t fileOffset, bool e9) {
  if (d.size() >= 0x3C000) return d;
  // The loop runs only while an opcode and its four address bytes fit, so a call in the last four
  // bytes is left alone.
  for (size_t p = 0; p + 4 < d.size();) {
    uint8_t b = d[p++];
    if (b == 0xE8 || (e9 && b == 0xE9)) {
      int32_t a = int32_t(Get32(d, p));
      // off is the file position of the address field, the byte just after the opcode. For a call
      // at the start of the file it is 1.
      int32_t off = int32_t(uint32_t(p) + fileOffset);
      if (a < 0 && int32_t(uint32_t(a) + uint32_t(off)) >= 0)
        Put32(d, p, uint32_t(a) + 0x1000000);
      else if (a >= 0 && a < 0x1000000)
        Put32(d, p, uint32_t(a) - uint32_t(off));
      // Skips the address so its bytes are not taken for opcodes.
      p += 4;
    }
  }
  return d;
}

// Takes n bits starting at bit `bit` of the bundle at `at`; reading 32 bits and shifting by at
// most 7 leaves room for n up to 25.
uint32_t Field(const Bytes& d, size_t at, uint32_t bit, uint32_t n) {
  return (Get32(d, at + bit / 8) >> (bit % 8)) & ((1u << n) - 1);
}

// Works on 16-byte bundles, with f counting bundles from fileOffset >> 4. Bits 0 to 4 of a
// bundle's first byte, less 16, index masks, which tells which of the three 41-bit slots to check.
// A checked slot whose 4-bit field at q + 37 is 5 gets f subtracted from its 20-bit field at q +
// 13, modulo 2^20.
Bytes InverseIa64(Bytes d, uint32_t fileOffset) {
  static const int masks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  uint32_t f = fileOffset >> 4;
  // A bundle is handled only if 22 bytes remain from p: with n = 21 no bundle is touched, with n =
  // 22 one is.
  for (size_t p = 0; p + 21 < d.size(); p += 16, f++) {
    int t = (d[p] & 0x1F) - 16;
    if (t < 0 || !masks[t]) continue;
    for (uint32_t s = 0; s < 3; s++) {
      if (!(masks[t] & (1 << s))) continue;
      uint32_t q = 41 * s + 5;
      if (Field(d, p, q + 37, 4) != 5) continue;
      uint32_t v = (Field(d, p, q + 13, 20) - f) & 0xFFFFF;
      uint32_t bit = q + 13, shift = bit % 8, mask = 0xFFFFFu << shift;
      uint32_t w = Get32(d, p + bit / 8);
      Put32(d, p + bit / 8, (w & ~mask) | (v << shift));
    }
  }
  return d;
}

// The stored bytes hold channel 0 first, then channel 1, and so on; each output byte is the
// channel's previous byte minus the stored one. Example with n = 2 and five bytes: src[0..2] fill
// outputs 0, 2, 4 and src[3..4] fill 1, 3. Channels past the length get no bytes.
Bytes InverseDelta(const Bytes& src, uint32_t n) {
  size_t L = src.size(), next = 0;
  Bytes out(L);
  for (uint32_t c = 0; c < n; c++) {
    uint8_t v = 0;
    for (size_t d = L + c; d < 2 * L; d += n) {
      v = uint8_t(v - src[next++]);
      out[d - L] = v;
    }
  }
  return out;
}

// r0 - 3 is the distance back to the byte above. Once a row above exists, the prediction is
// whichever of left, up or upper-left lies closest to left + up - upper-left, ties going to left
// and then up. Afterwards every triple from `first` gets its middle byte added back to its other
// two bytes.
Bytes InverseRgb(const Bytes& src, uint32_t r0, uint32_t first) {
  int L = int(src.size()), W = int(r0) - 3, next = 0;
  Bytes D(L);
  for (int c = 0; c < 3; c++) {
    int prev = 0;
    for (int i = c; i < L; i += 3) {
      int prediction = prev;
      if (i - W >= 3) {
        int u = D[i - W], ul = D[i - W - 3];
        int pred = prev + u - ul;
        int pa = std::abs(pred - prev), pb = std::abs(pred - u), pc = std::abs(pred - ul);
        prediction = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? u : ul);
      }
      D[i] = uint8_t(prediction - src[next++]);
      prev = D[i];
    }
  }
  for (int i = int(first); i < L - 2; i += 3) {
    D[i] = uint8_t(D[i] + D[i + 1]);
    D[i + 2] = uint8_t(D[i + 2] + D[i + 1]);
  }
  return D;
}

// Each channel keeps an adaptive predictor with weights k1 to k3. Every 32nd sample, starting with
// the first, the smallest of seven error sums nudges one weight within -17..16, and the sums are
// cleared.
Bytes InverseAudio(const Bytes& src, uint32_t n) {
  size_t L = src.size(), next = 0;
  Bytes D(L);
  for (uint32_t c = 0; c < n; c++) {
    int32_t prev = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {}, count = 0;
    for (size_t i = c; i < L; i += n) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      int32_t pred = ((8 * prev + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
      int32_t s = src[next++];
      pred -= s;
      D[i] = uint8_t(pred);
      prevDelta = int8_t(uint8_t(pred - prev));
      prev = pred;
      // The stored byte, taken as signed and scaled by 8, is the error that the seven candidate
      // weight changes are judged by.
      int32_t e = int8_t(uint8_t(s)) * 8;
      int32_t v[7] = {e, e - d1, e + d1, e - d2, e + d2, e - d3, e + d3};
      for (int j = 0; j < 7; j++) dif[j] += uint32_t(std::abs(v[j]));
      if ((count & 31) == 0) {
        int j = 0;
        for (int k = 1; k < 7; k++)
          if (dif[k] < dif[j]) j = k;
        for (auto& x : dif) x = 0;
        if (j == 1 && k1 >= -16) k1--;
        if (j == 2 && k1 < 16) k1++;
        if (j == 3 && k2 >= -16) k2--;
        if (j == 4 && k2 < 16) k2++;
        if (j == 5 && k3 >= -16) k3--;
        if (j == 6 && k3 < 16) k3++;
      }
      count++;
    }
  }
  return D;
}

// The pair 2 2 gives 2; 2 followed by any other byte b gives b - 32; a lone 2 at the very end is
// copied as it is.
Bytes InverseEscape(const Bytes& src) {
  Bytes out;
  for (size_t i = 0; i < src.size(); i++) {
    if (src[i] == 2 && i + 1 < src.size()) {
      uint8_t b = src[++i];
      out.push_back(b == 2 ? 2 : uint8_t(b - 32));
    } else {
      out.push_back(src[i]);
    }
  }
  return out;
}

// Code-like bytes: plenty of E8/E9 with near and far targets.
Bytes X86Sample(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  for (size_t i = 0; i < n; i++) {
    uint32_t r = rng();
    // Roughly one byte in seven is E8 and some more are E9, so the transform has plenty to
    // rewrite.
    d[i] = (r % 7 == 0) ? 0xE8 : (r % 11 == 0) ? 0xE9 : uint8_t(r >> 8);
    if (i % 97 == 0 && i + 5 < n) {
      // A call whose absolute target is just below 16 MB or negative.
      d[i] = 0xE8;
      // Targets are 0x1000000 less up to 4095, or zero less up to 255; the four address bytes are
      // then skipped.
      Put32(d, i + 1, (r & 1) ? 0x1000000 - (r >> 20) : 0u - (r >> 24));
      i += 4;
    }
  }
  return d;
}

// Smooth samples: what delta, RGB and audio exist for.
Bytes SmoothSample(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  int v = 128;
  for (size_t i = 0; i < n; i++) {
    // A random walk with steps of -4 to 4, offset by 0, 40 or 80 according to i % 3, so each of
    // three interleaved channels stays smooth.
    v += int(rng() % 9) - 4;
    d[i] = uint8_t(v + ((i % 3) * 40));
  }
  return d;
}

TEST(FilterTransforms, X86RoundTrips) {
  struct Case { size_t size; uint32_t offset; } cases[] = {
      {0, 0}, {4, 0}, {5, 0}, {1000, 0}, {65536, 12345}, {100000, 0xFFF000},
      {4096, 0x7FFFF000}, {0x3C000, 0}};
  for (const Case& k : cases) {
    for (bool e9 : {false, true}) {
      Bytes original = X86Sample(k.size, uint32_t(k.size + e9));
      Bytes data = original;
      ASSERT_TRUE(ForwardX86(data.data(), uint32_t(data.size()), k.offset, e9));
      if (k.size >= 0x3C000) {
        EXPECT_EQ(data, original);
      }
      if (k.size == 1000) {
        EXPECT_NE(data, original);
      }
      EXPECT_EQ(InverseX86(data, k.offset, e9), original) << k.size << " " << e9;
    }
  }
}

TEST(FilterTransforms, X86EveryAddressClassMapsBack) {
  // At every offset below 2 GB the extractor's mapping is one-to-one, so
  // every address, near, far or negative, has a stored form.
  const uint32_t addresses[] = {0, 1, 0xFFFFFF, 0x1000000, 0x7FFFFFFF, 0x80000000,
                                0xFFFFFFFF, 0xFF000000, 0xFFFFF000, 0x00800000};
  for (uint32_t offset : {0u, 1u, 0x1234u, 0xFFFFFFu, 0x1000000u, 0x7FFFFFF0u}) {
    for (uint32_t a : addresses) {
      Bytes original = {0xE8, 0, 0, 0, 0, 0x90};
      Put32(original, 1, a);
      Bytes data = original;
      ASSERT_TRUE(ForwardX86(data.data(), 6, offset, false)) << offset << " " << a;
      EXPECT_EQ(InverseX86(data, offset, false), original) << offset << " " << a;
    }
  }
}

TEST(FilterTransforms, X86CallAtStart) {
  // The extractor turns E8 FF FF FF FF at offset 0 into E8 00 00 00 00 after
  // the relative address −1 is made absolute (off = 1); the forward side
  // must do the reverse.
  Bytes data = {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  ASSERT_TRUE(ForwardX86(data.data(), 6, 0, false));
  EXPECT_EQ(data, (Bytes{0xE8, 0, 0, 0, 0, 0}));
}

TEST(FilterTransforms, Ia64RoundTrips) {
  std::mt19937 rng(5);
  for (size_t n : {0, 21, 22, 64, 4000, 4003}) {
    for (uint32_t offset : {0u, 16u, 0x123450u, 0xFFFFFFF0u}) {
      Bytes original(n);
      for (auto& b : original) b = uint8_t(rng());
      // Make most bundles branch templates with opcode 5 in their slots.
      for (size_t p = 0; p + 22 <= n; p += 16) {
        // Keeps the top three bits and forces the template to 16..31, so that it indexes masks.
        original[p] = uint8_t((original[p] & 0xE0) | (16 + rng() % 16));
        for (uint32_t s = 0; s < 3; s++) {
          uint32_t bit = 41 * s + 5 + 37;
          uint32_t w = Get32(original, p + bit / 8);
          w = (w & ~(0xFu << (bit % 8))) | (5u << (bit % 8));
          // About three slots in four get opcode 5; the others keep random bits and must be left
          // alone.
          if (rng() % 4) Put32(original, p + bit / 8, w);
        }
      }
      Bytes data = original;
      ForwardIa64(data.data(), uint32_t(n), offset);
      // Small blocks may hold no slot that changes, so only blocks of 64 bytes or more must
      // differ.
      if (n >= 64) {
        EXPECT_NE(data, original);
      }
      EXPECT_EQ(InverseIa64(data, offset), original) << n << " " << offset;
    }
  }
}

TEST(FilterTransforms, DeltaAudioRoundTrip) {
  for (size_t n : {0, 1, 2, 3, 7, 1000, 65537}) {
    Bytes original = SmoothSample(n, uint32_t(n));
    // 2000 channels exceed most lengths here, leaving channels with no samples.
    for (uint32_t channels : {1u, 2u, 3u, 4u, 7u, 16u, 2000u}) {
      Bytes out(n);
      ASSERT_TRUE(ForwardDelta(original.data(), uint32_t(n), channels, out.data()));
      EXPECT_EQ(InverseDelta(out, channels), original) << "delta " << n << " " << channels;
      ASSERT_TRUE(ForwardAudio(original.data(), uint32_t(n), channels, out.data()));
      EXPECT_EQ(InverseAudio(out, channels), original) << "audio " << n << " " << channels;
    }
  }
  // Noise exercises the audio filter's adaptation to its limits.
  std::mt19937 rng(3);
  Bytes noise(20000);
  for (auto& b : noise) b = uint8_t(rng());
  Bytes out(noise.size());
  ASSERT_TRUE(ForwardAudio(noise.data(), uint32_t(noise.size()), 2, out.data()));
  EXPECT_EQ(InverseAudio(out, 2), noise);
}

TEST(FilterTransforms, RgbRoundTrips) {
  for (uint32_t width : {6u, 9u, 30u, 300u, 3000u}) {
    for (uint32_t red : {0u, 1u, 2u}) {
      for (size_t n : {0, 1, 2, 5, 3 * 1001, 3 * 1001 + 2, 60000}) {
        Bytes original = SmoothSample(n, width + red);
        Bytes out(n);
        ASSERT_TRUE(ForwardRgb(original.data(), uint32_t(n), width, red, out.data()));
        EXPECT_EQ(InverseRgb(out, width, red), original) << width << " " << red << " " << n;
      }
    }
  }
}

TEST(FilterTransforms, RefusesWhatTheExtractorCannotUndo) {
  Bytes data(100, 7), out(100);
  EXPECT_FALSE(ForwardDelta(data.data(), 100, 0, out.data()));
  EXPECT_FALSE(ForwardAudio(data.data(), 100, 0, out.data()));
  EXPECT_FALSE(ForwardRgb(data.data(), 100, 3, 0, out.data()));
  // Widths 3 and 10 with red 0 must both be refused.
  EXPECT_FALSE(ForwardRgb(data.data(), 100, 10, 0, out.data()));
  Bytes big(MaxDataFilterBlock + 1);
  out.resize(big.size());
  EXPECT_FALSE(ForwardDelta(big.data(), uint32_t(big.size()), 1, out.data()));
  // Escaping 0xF000 bytes of 2 would double them to 0x1E000 bytes; the call must refuse.
  Bytes twos(0xF000, 2), escaped;
  EXPECT_FALSE(ForwardEscape(twos.data(), uint32_t(twos.size()), escaped));
}

TEST(FilterTransforms, EscapeRoundTrips) {
  Bytes escaped;
  const uint8_t sample[] = {0x61, 0x02, 0x41, 0x02, 0x02};
  ASSERT_TRUE(ForwardEscape(sample, 5, escaped));
  // Each 2 in the input is stored as 2 2; InverseEscape turns each pair back into a single 2.
  EXPECT_EQ(escaped, (Bytes{0x61, 0x02, 0x02, 0x41, 0x02, 0x02, 0x02, 0x02}));
  std::mt19937 rng(8);
  for (size_t n : {0, 1, 1000, 50000}) {
    Bytes original(n);
    for (auto& b : original) b = uint8_t(rng() % 5);  // many 2s, some at the end
    ASSERT_TRUE(ForwardEscape(original.data(), uint32_t(n), escaped));
    EXPECT_EQ(InverseEscape(escaped), original);
  }
}

TEST(FilterTransforms, ForwardFilterDispatches) {
  Bytes original = SmoothSample(999, 1), out;
  FilterTransformParams p;
  p.Kind = StandardFilter::Delta;
  p.R0 = 3;
  ASSERT_TRUE(ForwardFilter(p, original.data(), 999, out));
  EXPECT_EQ(InverseDelta(out, 3), original);
  p.Kind = StandardFilter::Rgb;
  // For RGB, R0 is the width passed to InverseRgb and R1 its first-byte argument.
  p.R0 = 99;
  p.R1 = 1;
  ASSERT_TRUE(ForwardFilter(p, original.data(), 999, out));
  EXPECT_EQ(InverseRgb(out, 99, 1), original);
  p.Kind = StandardFilter::E8E9;
  p.FileOffset = 777;
  Bytes code = X86Sample(999, 2);
  ASSERT_TRUE(ForwardFilter(p, code.data(), 999, out));
  EXPECT_EQ(InverseX86(out, 777, true), code);
  // An unknown kind must be refused, not passed through unfiltered.
  p.Kind = StandardFilter(42);
  EXPECT_FALSE(ForwardFilter(p, code.data(), 999, out));
}

}  // namespace

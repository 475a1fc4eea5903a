#pragma once
#include <cstdint>

// What the standard filters predict and how they map values: the archiver's
// forward transforms and the extractor's native filters run these same
// steps, one on the original bytes and one on the residuals, so they agree
// by construction. Everything is inline: the extractor's filters run it once
// per byte.

// Blocks of this length or longer pass the filters unchanged.
constexpr uint32_t X86FilterBlockLimit = 0x3C000;   // x86 and IA-64
constexpr uint32_t DataFilterBlockLimit = 0x1E000;  // delta, RGB, audio, escape

// x86 (E8, E8/E9): the 32-bit operand after an opcode at `offset` in the
// file is stored relative to it when it was an absolute address below
// X86AddressRange. The extractor turns a stored value back with this
// mapping (32-bit wrapping sums), which is one-to-one below 2 GB.
constexpr uint32_t X86AddressRange = 0x1000000;

inline uint32_t X86RestoredAddress(uint32_t stored, uint32_t offset) {
  if (stored & 0x80000000u) return ((stored + offset) & 0x80000000u) == 0 ? stored + X86AddressRange : stored;
  return stored < X86AddressRange ? stored - offset : stored;
}

// IA-64: in a bundle of 16 bytes whose template is 16 or more, the slots of
// Ia64BranchSlots[template - 16] that hold a branch (opcode 5) carry a 20-bit
// target counted in bundles; the filters shift it by the bundle's number in
// the file (the archiver adds it, the extractor takes it away again).
constexpr uint32_t Ia64BundleSize = 16;
constexpr uint8_t Ia64BranchSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

inline uint32_t Ia64Field(const uint8_t* bundle, uint32_t bit, uint32_t count) {
  const uint8_t* p = bundle + bit / 8;
  uint32_t word = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  return (word >> (bit & 7)) & ((1u << count) - 1);
}

inline void SetIa64Field(uint8_t* bundle, uint32_t bit, uint32_t count, uint32_t value) {
  uint8_t* p = bundle + bit / 8;
  uint32_t mask = ((1u << count) - 1) << (bit & 7);
  uint32_t word = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  word = (word & ~mask) | ((value << (bit & 7)) & mask);
  p[0] = uint8_t(word);
  p[1] = uint8_t(word >> 8);
  p[2] = uint8_t(word >> 16);
  p[3] = uint8_t(word >> 24);
}

// Adds `shift` (modulo 2^20) to the branch targets of one bundle.
inline void ShiftIa64Branches(uint8_t* bundle, uint32_t shift) {
  int32_t t = int32_t(bundle[0] & 0x1F) - 16;
  if (t < 0) return;
  uint32_t slots = Ia64BranchSlots[t];
  for (uint32_t s = 0; s < 3; ++s) {
    if ((slots & (1u << s)) == 0) continue;
    uint32_t q = 41 * s + 5;
    if (Ia64Field(bundle, q + 37, 4) != 5) continue;
    SetIa64Field(bundle, q + 13, 20, (Ia64Field(bundle, q + 13, 20) + shift) & 0xFFFFF);
  }
}

// RGB: each colour is predicted from its left, upper and upper-left
// neighbours by whichever is nearest to left + up - upLeft.
inline uint32_t RgbPredict(uint32_t left, uint32_t up, uint32_t upLeft) {
  int32_t pred = int32_t(left + up - upLeft);
  int32_t pa = pred - int32_t(left);
  int32_t pb = pred - int32_t(up);
  int32_t pc = pred - int32_t(upLeft);
  if (pa < 0) pa = -pa;
  if (pb < 0) pb = -pb;
  if (pc < 0) pc = -pc;
  if (pa <= pb && pa <= pc) return left;
  return pb <= pc ? up : upLeft;
}

// Audio: one channel's adaptive linear predictor. Each sample is predicted
// from the last one and three deltas with weights that move, every 32
// samples, towards whichever change would have made the residuals smallest.
// Per sample: Predict, then Update with the sample and its residual
// (prediction - sample, modulo 256).
class AudioPredictor {
 public:
  uint32_t Predict() {
    d3_ = d2_;
    d2_ = prevDelta_ - d1_;
    d1_ = prevDelta_;
    uint32_t pred = 8 * prev_ + uint32_t(k1_ * d1_) + uint32_t(k2_ * d2_) + uint32_t(k3_ * d3_);
    return (pred >> 3) & 0xFF;
  }

  void Update(uint8_t sample, uint8_t residual) {
    prevDelta_ = int8_t(uint8_t(sample - prev_));
    prev_ = sample;
    int32_t e = int32_t(int8_t(residual)) * 8;
    dif_[0] += Abs(e);
    dif_[1] += Abs(e - d1_);
    dif_[2] += Abs(e + d1_);
    dif_[3] += Abs(e - d2_);
    dif_[4] += Abs(e + d2_);
    dif_[5] += Abs(e - d3_);
    dif_[6] += Abs(e + d3_);
    if ((count_++ & 31) == 0) Adapt();
  }

 private:
  static uint32_t Abs(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }

  void Adapt() {
    uint32_t best = 0;
    for (uint32_t j = 1; j < 7; ++j)
      if (dif_[j] < dif_[best]) best = j;
    for (uint32_t& d : dif_) d = 0;
    switch (best) {
      case 1: if (k1_ >= -16) --k1_; break;
      case 2: if (k1_ < 16) ++k1_; break;
      case 3: if (k2_ >= -16) --k2_; break;
      case 4: if (k2_ < 16) ++k2_; break;
      case 5: if (k3_ >= -16) --k3_; break;
      case 6: if (k3_ < 16) ++k3_; break;
      default: break;
    }
  }

  uint32_t prev_ = 0;
  int32_t prevDelta_ = 0, d1_ = 0, d2_ = 0, d3_ = 0, k1_ = 0, k2_ = 0, k3_ = 0;
  uint32_t dif_[7] = {};
  uint32_t count_ = 0;
};

// Escape: the byte EscapeByte is sent as itself twice; any other byte after
// it stands for that byte less EscapeShift.
constexpr uint8_t EscapeByte = 2;
constexpr uint8_t EscapeShift = 32;

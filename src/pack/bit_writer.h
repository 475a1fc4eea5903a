#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Appends an MSB-first bit string to a byte vector. Whole bytes go to the
// vector as soon as they are complete, so a caller that aligns first can
// append bytes of its own (a PPM block) and then go on writing bits.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(&out) {}

  // Writes the low `count` bits of value (count 0..32), first bit most significant.
  void PutBits(uint32_t value, int count) {
    if (count <= 0) return;
    if (count > 24) {
      PutBits(value >> 16, count - 16);
      PutBits(value & 0xFFFF, 16);
      return;
    }
    acc_ = (acc_ << count) | (value & ((1u << count) - 1));
    used_ += count;
    while (used_ >= 8) {
      used_ -= 8;
      out_->push_back(static_cast<uint8_t>(acc_ >> used_));
    }
    acc_ &= (1u << used_) - 1;
  }
  // Pads with zero bits up to the next byte boundary.
  void AlignToByte() {
    if (used_ > 0) PutBits(0, 8 - used_);
  }
  bool Aligned() const { return used_ == 0; }
  // Bits written so far into the vector, counting the pending ones.
  uint64_t BitCount() const { return uint64_t(out_->size()) * 8 + used_; }
  std::vector<uint8_t>& Output() { return *out_; }
  void Retarget(std::vector<uint8_t>& out) { out_ = &out; acc_ = 0; used_ = 0; }

 private:
  std::vector<uint8_t>* out_;
  uint32_t acc_ = 0;
  int used_ = 0;
};

#pragma once
#include <cstdint>

// The carry-less range coder of the PPM blocks. Encoder and decoder must
// renormalise at exactly the same moments, so both ask this one rule.
constexpr uint32_t PpmRangeTop = 1u << 24;
constexpr uint32_t PpmRangeBottom = 1u << 15;

// True while the coder must move a byte: its top byte is settled, or its
// range has become too small, in which case the range is first cut back to
// what is left below the next multiple of PpmRangeBottom.
inline bool PpmCoderNeedsByte(uint32_t low, uint32_t& range) {
  if ((low ^ (low + range)) < PpmRangeTop) return true;
  if (range >= PpmRangeBottom) return false;
  range = (0u - low) & (PpmRangeBottom - 1);
  return true;
}

#pragma once
#include <cstdint>

#include "format/lz_codes.h"

// The encoder's side of the LZ slots: which slot carries a value, and how far
// we let matches reach.
namespace lz {

// Farthest distance we ever emit; one short of the window keeps every source
// byte strictly behind the byte being written.
constexpr uint32_t kMaxDistance = WindowSize - 1;
constexpr uint32_t kMaxMatch = 257;  // longest length every match form can carry

// Slot of a length code value (0..255).
inline int LengthSlot(uint32_t value) {
  if (value < 8) return static_cast<int>(value);
  int bits = 31 - __builtin_clz(value);  // 3..7
  return 8 + (bits - 3) * 4 + static_cast<int>((value >> (bits - 2)) & 3);
}

// Slot of a distance code value (distance - 1, 0..4194303).
inline int DistSlot(uint32_t value) {
  if (value < 4) return static_cast<int>(value);
  if (value < 131072) {
    int bits = 31 - __builtin_clz(value);  // 2..16
    return 2 * bits + static_cast<int>((value >> (bits - 1)) & 1);
  }
  if (value < 1048576) return 34 + static_cast<int>((value - 131072) >> 16);
  return 48 + static_cast<int>((value - 1048576) >> 18);
}

}  // namespace lz

#pragma once
#include <cstdint>

// Symbol layout and length/distance tables of the LZ bit stream, from the
// encoding side.
namespace lz {

constexpr int kMainSymbols = 299;
constexpr int kDistSymbols = 60;
constexpr int kLowDistSymbols = 17;
constexpr int kRepLenSymbols = 28;
constexpr int kTableLengths = kMainSymbols + kDistSymbols + kLowDistSymbols + kRepLenSymbols;  // 404
constexpr int kCodeLenSymbols = 20;
constexpr int kMaxCodeBits = 15;

constexpr int kSymEndOfBlock = 256;
constexpr int kSymFilter = 257;
constexpr int kSymRepeatLast = 258;
constexpr int kSymRepFirst = 259;     // 259..262: one of the four old distances
constexpr int kSymShortFirst = 263;   // 263..270: length 2, near distance
constexpr int kSymMatchFirst = 271;   // 271..298: new match by length slot

constexpr uint32_t kWindowSize = 4194304;
constexpr uint32_t kWindowMask = kWindowSize - 1;
// Farthest distance we ever emit; one short of the window keeps every source
// byte strictly behind the byte being written.
constexpr uint32_t kMaxDistance = kWindowSize - 1;
constexpr uint32_t kMaxMatch = 257;  // longest length every match form can carry

extern const uint8_t kLengthBase[28];
extern const uint8_t kLengthBits[28];
extern const uint32_t kDistBase[60];
extern const uint8_t kDistBits[60];
extern const uint8_t kShortDistBase[8];
extern const uint8_t kShortDistBits[8];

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

// Extra length a new match gets from the decoder for its distance.
inline uint32_t LengthBonus(uint32_t distance) {
  return (distance >= 0x2000 ? 1u : 0u) + (distance >= 0x40000 ? 1u : 0u);
}

}  // namespace lz

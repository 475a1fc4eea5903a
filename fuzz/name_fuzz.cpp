// The compact Unicode name form: the first byte says how much of the input
// is the narrow name, the rest is the encoded part.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/name_decoder.h"
#include "platform/file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // As in a file header: a 4096-byte name buffer, the narrow name and its
  // terminator, the encoded part behind them inside the same buffer.
  constexpr size_t kNameBuffer = 4096;
  static uint8_t name[kNameBuffer];
  size_t narrow = data[0] < size - 1 ? data[0] : size - 1;
  data++;
  size--;
  if (size > kNameBuffer - 1) size = kNameBuffer - 1;
  std::memset(name, 0, sizeof name);
  std::memcpy(name, data, size);
  name[narrow] = 0;
  size_t encStart = narrow + 1 <= size ? narrow + 1 : size;
  WideChar wide[MaxNameLength];
  size_t n = DecodeCompactName(name, name + encStart, size - encStart, wide, MaxNameLength);
  if (n >= MaxNameLength || wide[n] != 0) __builtin_trap();
  return 0;
}

#pragma once
// What one machine would not reach on its own. A stand-in for the NTFS calls, so that a POSIX build of the extraction
// targets reaches the code that applies stored security descriptors and
// writes alternate data streams (without it both kinds of service block are
// skipped). The stand-in reads a descriptor the way the system would, every
// part it points at by that part's own length, so that a descriptor the
// engine let through with parts past its end is an out-of-bounds read; and
// it traps when a descriptor would be applied to a name outside the
// extraction folder.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypt/aes128.h"
#include "extract/service_restore.h"

namespace fuzz_platform {
inline volatile uint32_t gSink;

inline uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

inline void Touch(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; i++) s += p[i];
  gSink = gSink + s;
}

inline bool ReadLikeTheSystem(const void* descriptor) {
  const uint8_t* d = static_cast<const uint8_t*>(descriptor);
  Touch(d, 20);
  for (int field = 0; field < 2; field++) {
    uint32_t at = Le32(d + 4 + 4 * field);
    if (at) Touch(d + at, 8 + 4 * size_t(d[at + 1]));
  }
  for (int field = 2; field < 4; field++) {
    uint32_t at = Le32(d + 4 + 4 * field);
    if (at) Touch(d + at, d[at + 2] | d[at + 3] << 8);
  }
  return true;
}

template <typename Char>
inline void CheckInside(const Char* name) {
  // Names are relative to the extraction folder, which is the current one.
  size_t n = 0;
  while (name[n]) n++;
  if (n == 0 || name[0] == '/' || name[0] == '\\') __builtin_trap();
  for (size_t i = 0; i + 1 < n; i++) {
    bool start = i == 0 || name[i - 1] == '/' || name[i - 1] == '\\';
    bool end = i + 2 == n || name[i + 2] == '/' || name[i + 2] == '\\';
    if (start && end && name[i] == '.' && name[i + 1] == '.') __builtin_trap();
  }
}

inline const NtfsCalls kCalls = {
    [](intptr_t* token) {
      *token = 1;
      return true;
    },
    [](const char*, uint64_t* luid) {
      *luid = 1;
      return true;
    },
    [](intptr_t, uint64_t, uint32_t) { return true; },
    []() -> uint32_t { return 0; },
    [](intptr_t) {},
    ReadLikeTheSystem,
    [](const char* name, uint32_t, const void*) {
      CheckInside(name);
      return true;
    },
    [](const WideChar* name, uint32_t, const void*) {
      CheckInside(name);
      return true;
    },
    [](FileHandle, FileTime, FileTime, FileTime) { return true; },
};
}  // namespace fuzz_platform

inline void FuzzUseNtfsStandIn() { UseNtfsCalls(&fuzz_platform::kCalls); }

// Both AES code paths: the processor's instructions for inputs of even
// length, the tables for odd ones (a given machine takes only one).
inline void FuzzChooseAesPath(size_t inputSize) { Aes128AllowHardware(inputSize % 2 == 0); }

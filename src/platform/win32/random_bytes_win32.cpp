/*
 * Fills a buffer from RtlGenRandom, whose address is looked up on the first call and kept in a
 * static.
 */
#include <windows.h>

#include "platform/random_bytes.h"

namespace {
// RtlGenRandom, exported by advapi32 as SystemFunction036.
using GenRandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);
}

bool RandomBytes(uint8_t* out, size_t count) {
  static GenRandomFn gen = nullptr;
  if (!gen) {
    HMODULE lib = LoadLibraryA("advapi32.dll");
    if (!lib) return false;
    gen = reinterpret_cast<GenRandomFn>(reinterpret_cast<void*>(GetProcAddress(lib, "SystemFunction036")));
    if (!gen) return false;
  }
  while (count) {
    // Chunks of at most 64 KiB: 150000 bytes go as 65536, 65536 and 18928.
    ULONG chunk = count > 0x10000 ? 0x10000 : static_cast<ULONG>(count);
    if (!gen(out, chunk)) return false;
    out += chunk;
    count -= chunk;
  }
  return true;
}

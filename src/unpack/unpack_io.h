#pragma once
#include <cstddef>
#include <cstdint>

// The decoder's whole view of the world: packed bytes come in, unpacked bytes
// go out. The extraction engine's DataChannel implements it; tests and
// benchmarks use in-memory versions.
class UnpackIo {
 public:
  virtual ~UnpackIo() = default;
  // Fills up to `count` bytes (the buffer has room for `count` rounded up to
  // 16); 0 at the end of the entry's packed data, -1 on failure.
  virtual int ReadPacked(uint8_t* buffer, uint32_t count) = 0;
  virtual void WriteUnpacked(const uint8_t* data, size_t count) = 0;
};

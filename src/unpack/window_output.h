#pragma once
#include <cstdint>

#include "format/lz_codes.h"
#include "unpack/unpack_io.h"

// Where the decoder's window goes when it is flushed: the UnpackIo, with the
// count of bytes one file has produced against that file's size.
class WindowOutput {
 public:
  explicit WindowOutput(UnpackIo& io) : io_(io) {}

  // Window bytes from `start` up to `end`, round the window's end when end
  // is below start. Only what fits in the file's size is written; all of it
  // is counted.
  void WriteArea(const uint8_t* window, uint32_t start, uint32_t end);
  // A filter's output goes out whole.
  void WriteFiltered(const uint8_t* data, uint32_t size) {
    if (size > 0) io_.WriteUnpacked(data, size);
    Written += size;
  }
  // The data has gone on past the file's size.
  bool PastSize() const { return Written > Size; }

  uint64_t Size = 0;     // of the file being decoded
  uint64_t Written = 0;  // bytes of that file produced so far

 private:
  void WriteLimited(const uint8_t* data, uint32_t size);

  UnpackIo& io_;
};

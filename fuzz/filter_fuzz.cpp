// Filter records as the decoder hands them over, against a window of fixed
// bytes that fills as the input says, flushed now and then. The input is a
// list of steps: a control byte (how far the write position moves, whether
// to flush) and a record as it stands in LZ data (first byte, length, body).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/memory_unpack_io.h"
#include "unpack/filter_stage.h"
#include "unpack/window_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t* window = [] {
    auto* w = new uint8_t[WindowSize];
    uint32_t x = 1;
    for (uint32_t i = 0; i < WindowSize; i++) {
      x = x * 1103515245u + 12345u;
      // Mostly call and jump opcodes, so that the standard filters have work.
      w[i] = (x >> 24) < 40 ? 0xE8 : uint8_t(x >> 16);
    }
    return w;
  }();
  static MemoryUnpackIo io;
  io.keepOutput = false;
  static FilterStage* stage = new FilterStage;
  stage->Reset();
  WindowOutput out(io);
  out.Size = uint64_t(1) << 40;

  uint32_t writePos = 0, flushed = 0;
  size_t at = 0;
  for (int steps = 0; steps < 256 && at + 2 <= size; steps++) {
    uint8_t control = data[at++];
    uint32_t advance = uint32_t(control & 0x3F) << (((control >> 6) & 3) * 4);
    writePos = (writePos + advance) & WindowMask;
    if (control & 0x80) stage->Flush(window, flushed, writePos, out);
    uint32_t first = data[at++];
    uint32_t length = (first & 7) + 1;
    if (length == 7) {
      if (at >= size) break;
      length = data[at++] + 7u;
    } else if (length == 8) {
      if (at + 2 > size) break;
      length = uint32_t(data[at]) << 8 | data[at + 1];
      at += 2;
    }
    if (length > size - at) length = uint32_t(size - at);
    std::vector<uint8_t> body(data + at, data + at + length);
    at += length;
    if (!stage->AddRecord(first, body.data(), length, writePos, flushed)) break;
  }
  stage->Flush(window, flushed, writePos, out);
  return 0;
}

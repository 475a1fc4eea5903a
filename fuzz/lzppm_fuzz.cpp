// The decoder on arbitrary packed data: two files in a row (the second
// solid), with the unpacked size, the read sizes and the version taken from
// the first bytes. Built twice: as the LZ target the data's first block is an
// LZ block, as the PPM target a PPM block that starts a new model of at most
// 8 MB (so that a run stays fast). Any out-of-bounds access or hang is a
// finding; the output itself is only counted.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/memory_unpack_io.h"
#include "unpack/decoder.h"

#ifndef QEL_FUZZ_PPM
#define QEL_FUZZ_PPM 0
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Up to 1 MB of output, or 8 MB (twice round the window) when asked: a
  // few packed bytes can ask for any size, and time spent writing is time
  // not spent on new inputs.
  uint32_t destSize = (uint32_t(data[0]) << 12 | uint32_t(data[1]) << 4) + 1;
  if (data[2] & 0x20) destSize *= 8;
  uint32_t chunk = uint32_t(data[2] & 0x0F) * 16;  // 0: whole reads
  uint32_t version = (data[2] & 0x10) ? 36 : 29;
  size_t split = size_t(data[3]) * (size - 4) / 255;
  data += 4;
  size -= 4;

  static std::vector<uint8_t> input;
  input.assign(data, data + size);
#if QEL_FUZZ_PPM
  // Flags: PPM, new model; order and escape bits as they come.
  input[0] = uint8_t(0x80 | 0x20 | (input[0] & 0x5F));
  input[1] &= 0x07;
#else
  input[0] &= 0x7F;
#endif

  // One decoder (with its 4 MB window) for the whole run, as an extraction
  // engine keeps it.
  static MemoryUnpackIo* io = [] {
    auto* m = new MemoryUnpackIo;
    m->keepOutput = false;
    return m;
  }();
  static Decoder* decoder = [] {
    Decoder* d = new Decoder(*io);
    d->InitWindow();
    return d;
  }();
  io->chunk = chunk;
  io->SetInputView(input.data(), split);
  io->Rewind();
  decoder->SetDestSize(destSize);
  decoder->Decode(version, false);
  io->SetInputView(input.data() + split, size - split);
  decoder->SetDestSize(destSize);
  decoder->Decode(version, true);
  return 0;
}

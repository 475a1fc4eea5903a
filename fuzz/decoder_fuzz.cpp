// Feeds arbitrary packed data to the Decoder: two files in a row (the
// second solid), with the unpacked size, the read sizes and the version taken
// from the first bytes. Any out-of-bounds access or hang is a finding; the
// output itself is only counted.
#include <cstddef>
#include <cstdint>

#include "support/memory_unpack_io.h"
#include "unpack/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t destSize = (uint32_t(data[0]) << 16 | uint32_t(data[1]) << 8) * 4 + 1;
  uint32_t chunk = uint32_t(data[2] & 0x0F) * 16;  // 0: whole reads
  uint32_t version = (data[2] & 0x10) ? 36 : 29;
  size_t split = size_t(data[3]) * (size - 4) / 255;
  data += 4;
  size -= 4;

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
  io->SetInputView(data, split);
  io->Rewind();
  decoder->SetDestSize(destSize);
  decoder->Decode(version, false);
  io->SetInputView(data + split, size - split);
  decoder->SetDestSize(destSize);
  decoder->Decode(version, true);
  return 0;
}

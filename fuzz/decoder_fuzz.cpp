// Feeds arbitrary packed data to the Decoder: two files in a row (the
// second solid), with the unpacked size, the read sizes and the version taken
// from the first bytes. Any out-of-bounds access or hang is a finding; the
// output itself is only counted.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unpack/decoder.h"
#include "unpack/unpack_io.h"

namespace {

class FuzzIo : public UnpackIo {
 public:
  FuzzIo(const uint8_t* data, size_t size, uint32_t chunk) : data_(data), size_(size), chunk_(chunk) {}
  int ReadPacked(uint8_t* buffer, uint32_t count) override {
    size_t n = count;
    if (n > size_ - pos_) n = size_ - pos_;
    if (chunk_ != 0 && n > chunk_) n = chunk_;
    if (n > 0) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return int(n);
  }
  void WriteUnpacked(const uint8_t* data, size_t count) override {
    // Touch the first and last byte so that a bad pointer shows up here.
    if (count > 0) sum_ += data[0] + data[count - 1];
    written_ += count;
  }
  void Reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    pos_ = 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t chunk_;
  uint64_t written_ = 0;
  uint32_t sum_ = 0;
};

}  // namespace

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
  static FuzzIo* io = new FuzzIo(nullptr, 0, 0);
  static Decoder* decoder = [] {
    Decoder* d = new Decoder(*io);
    d->InitWindow();
    return d;
  }();
  *io = FuzzIo(data, split, chunk);
  decoder->SetDestSize(destSize);
  decoder->Decode(version, false);
  io->Reset(data + split, size - split);
  decoder->SetDestSize(destSize);
  decoder->Decode(version, true);
  return 0;
}

#pragma once
// The decoder's packed-byte source and unpacked-byte sink in memory, for the
// tests, the benchmarks and the fuzz target. Header-only: the benchmark and
// fuzzing builds have no test library to link.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "unpack/unpack_io.h"

class MemoryUnpackIo : public UnpackIo {
 public:
  MemoryUnpackIo() = default;
  explicit MemoryUnpackIo(std::vector<uint8_t> packed, uint32_t readChunk = 0) : chunk(readChunk) {
    SetInput(std::move(packed));
  }

  // Reads come from a copy of `packed`, from the start.
  void SetInput(std::vector<uint8_t> packed) {
    owned_ = std::move(packed);
    SetInputView(owned_.data(), owned_.size());
  }
  // Reads come from the caller's bytes, which must outlive them.
  void SetInputView(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    pos_ = 0;
  }
  // The same input again from its start; the output and the call records
  // start empty.
  void Rewind() {
    pos_ = 0;
    output.clear();
    writes.clear();
    readSizes.clear();
    written = 0;
  }

  int ReadPacked(uint8_t* buffer, uint32_t count) override {
    readSizes.push_back(count);
    if (failReads) return -1;
    size_t n = count < size_ - pos_ ? count : size_ - pos_;
    if (chunk != 0 && n > chunk) n = chunk;
    if (n > 0) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return int(n);
  }
  void WriteUnpacked(const uint8_t* data, size_t count) override {
    writes.push_back(count);
    written += count;
    if (keepOutput) {
      output.insert(output.end(), data, data + count);
    } else if (count > 0) {
      // Reading the ends is enough for a bad pointer or length to show up
      // under the sanitizers, and keeps the write from being optimised away.
      touched += uint32_t(data[0]) + data[count - 1];
    }
  }

  // Settings.
  uint32_t chunk = 0;       // most bytes one read returns (0: as many as asked)
  bool failReads = false;   // every read fails
  bool keepOutput = true;   // false: count the output without keeping it

  // What the decoder did.
  std::vector<uint8_t> output;     // when keepOutput
  uint64_t written = 0;
  std::vector<size_t> writes;      // size of each write
  std::vector<uint32_t> readSizes; // size of each read request
  uint32_t touched = 0;

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

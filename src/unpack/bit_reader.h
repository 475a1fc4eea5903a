#pragma once
#include <cstdint>

// Packed input is consumed most significant bit first. The decoder refills
// the buffer itself (it knows the margins it needs); the filter parsers load
// a record or program text once and read it with the checked calls, which
// see zero bits past the loaded bytes.
constexpr int32_t BitInputSize = 32768;
// Bytes behind the buffer that a peek may touch after corrupt input ran past
// the valid bytes; always zero, never part of the stream.
constexpr int32_t BitInputPadding = 64;

class BitReader {
 public:
  // Obtains the buffer; ReportMemoryError when it cannot be had.
  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  void ResetBits() {
    BytePos = 0;
    BitPos = 0;
  }

  // Next 16 bits without consuming them. Unchecked: the caller keeps BytePos
  // within BitInputSize + BitInputPadding - 4.
  uint32_t PeekBits() const {
    const uint8_t* p = Buffer + BytePos;
    uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                 uint32_t(p[3]);
    return (v << BitPos) >> 16;
  }
  void SkipBits(uint32_t n) {
    n += uint32_t(BitPos);
    BytePos += int32_t(n >> 3);
    BitPos = int32_t(n & 7);
  }
  void AlignToByte() { SkipBits((8 - uint32_t(BitPos)) & 7); }

  // Copies the first min(size, BitInputSize) bytes of a text to parse and
  // rewinds; the checked calls then read zero bits past them.
  void Load(const uint8_t* data, uint32_t size);
  uint32_t PeekBitsChecked() const;
  // n from 1 to 16.
  uint32_t ReadBitsChecked(uint32_t n) {
    uint32_t v = PeekBitsChecked() >> (16 - n);
    SkipBits(n);
    return v;
  }

  uint8_t* Buffer = nullptr;  // BitInputSize + BitInputPadding bytes
  int32_t BytePos = 0;
  int32_t BitPos = 0;
  int32_t Limit = BitInputSize;  // bytes that Load placed
};

// The variable-length number of filter records and programs (2 to 34 bits),
// read with the checked calls.
uint32_t ReadNumber(BitReader& reader);

/*
 * Copies a parsed text into the bit buffer and reads the filter layer's variable-length numbers
 * through a checked peek that yields zero outside the loaded bytes.
 */
#include "unpack/bit_reader.h"

#include <cstdlib>
#include <cstring>

#include "core/error_state.h"

BitReader::BitReader() {
  Buffer = static_cast<uint8_t*>(std::calloc(size_t(BitInputSize + BitInputPadding), 1));
  if (Buffer == nullptr) ReportMemoryError();
}

BitReader::~BitReader() { std::free(Buffer); }

void BitReader::Load(const uint8_t* data, uint32_t size) {
  uint32_t n = size < uint32_t(BitInputSize) ? size : uint32_t(BitInputSize);
  if (n > 0) std::memcpy(Buffer, data, n);
  // Zero the bytes a peek straddling the end can see.
  std::memset(Buffer + n, 0, 8);
  Limit = int32_t(n);
  ResetBits();
}

uint32_t BitReader::PeekBitsChecked() const {
  // A position at or past Limit reads as zero, while one just below it may still reach the eight
  // bytes that Load zeroed.
  if (BytePos < 0 || BytePos >= Limit) return 0;
  return PeekBits();
}

uint32_t ReadNumber(BitReader& reader) {
  uint32_t v = reader.PeekBitsChecked();
  // The top two bits choose the form: a 4-bit number, an 8-bit number (0xFFFFFFxx when the next
  // four bits are zero), a 16-bit number or a 32-bit number; for example, 0x4C00 takes 10 bits and
  // gives 48.
  switch (v >> 14) {
    case 0:
      reader.SkipBits(6);
      return (v >> 10) & 0x0F;
    case 1:
      if (((v >> 10) & 0x0F) == 0) {
        reader.SkipBits(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      reader.SkipBits(10);
      return (v >> 6) & 0xFF;
    case 2: {
      reader.SkipBits(2);
      uint32_t value = reader.PeekBitsChecked();
      reader.SkipBits(16);
      return value;
    }
    default: {
      reader.SkipBits(2);
      uint32_t high = reader.PeekBitsChecked();
      reader.SkipBits(16);
      uint32_t low = reader.PeekBitsChecked();
      reader.SkipBits(16);
      return (high << 16) | low;
    }
  }
}

/*
 * Builds filter records: a first byte holding flags and the body size, up to two more size bytes,
 * and a bit-packed body. The builder tracks the filter kinds defined so far, the last length per
 * filter and the last filter number, and leaves out fields that have not changed. Reset forgets
 * all three.
 */
#include "pack/lz_filter_records.h"

#include "format/stream_records.h"
#include "pack/bit_writer.h"

namespace {

// The variable-length numbers of filter records.
void PutNumber(BitWriter& bits, uint32_t value) {
  // A 2-bit selector comes first, then 4, 8, 16 or 32 bits. For example, 300 gives selector 2 and
  // 16 bits, 18 bits in all.
  if (value < 16) {
    bits.PutBits(0, 2);
    bits.PutBits(value, 4);
  } else if (value < 256) {
    bits.PutBits(1, 2);
    bits.PutBits(value, 8);
  } else if (value < 65536) {
    bits.PutBits(2, 2);
    bits.PutBits(value, 16);
  } else {
    bits.PutBits(3, 2);
    bits.PutBits(value, 32);
  }
}

}  // namespace

void FilterRecordBuilder::Reset() {
  defs_.clear();
  lastLengths_.clear();
  lastFilterNum_ = 0;
}

std::vector<uint8_t> FilterRecordBuilder::Build(StandardFilter kind, uint32_t offset,
                                                uint32_t length, const uint32_t* regs,
                                                int regCount) {
  uint32_t number = 0;
  while (number < defs_.size() && defs_[number] != kind) ++number;
  const bool isNew = number == defs_.size();
  if (isNew) {
    defs_.push_back(kind);
    lastLengths_.push_back(0);
  }
  uint8_t first = 0;
  const bool sendNumber = isNew || number != lastFilterNum_;
  if (sendNumber) first |= FilterRecordNewNumber;
  const bool sendLength = isNew || lastLengths_[number] != length;
  if (sendLength) first |= FilterRecordNewLength;
  if (regCount > 0) first |= FilterRecordRegisters;

  std::vector<uint8_t> body;
  BitWriter bits(body);
  // The number is sent plus one.
  if (sendNumber) PutNumber(bits, number + 1);
  PutNumber(bits, offset);
  if (sendLength) PutNumber(bits, length);
  if (regCount > 0) {
    // The mask has the low regCount bits set, so regCount 2 gives 3. It is sent in 7 bits.
    uint32_t mask = (1u << regCount) - 1;  // registers R0.. in order
    bits.PutBits(mask, 7);
    for (int i = 0; i < regCount; ++i) PutNumber(bits, regs[i]);
  }
  // The program bytes go only with the first use of a kind.
  if (isNew) {
    const std::vector<uint8_t>& program = StandardFilterProgram(kind);
    PutNumber(bits, static_cast<uint32_t>(program.size()));
    for (uint8_t b : program) bits.PutBits(b, 8);
  }
  bits.AlignToByte();
  // The state is updated after the body is written, so the flags above were compared with the
  // previous record.
  lastFilterNum_ = number;
  lastLengths_[number] = length;

  std::vector<uint8_t> record;
  const size_t n = body.size();
  // A small body puts n - 1 in the first byte. A medium body adds one byte holding n minus the
  // base. A large body adds two bytes, high byte first.
  if (n <= FilterRecordSizeInByte) {
    record.push_back(static_cast<uint8_t>(first | (n - 1)));
  } else if (n < FilterRecordByteSizeBase + 256) {
    record.push_back(static_cast<uint8_t>(first | FilterRecordSizeInByte));
    record.push_back(static_cast<uint8_t>(n - FilterRecordByteSizeBase));
  } else {
    record.push_back(static_cast<uint8_t>(first | FilterRecordSizeInWord));
    record.push_back(static_cast<uint8_t>(n >> 8));
    record.push_back(static_cast<uint8_t>(n));
  }
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

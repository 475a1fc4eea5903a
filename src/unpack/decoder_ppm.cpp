/*
 * Builds and tears down the decoder and runs its PPM blocks. PpmStep decodes runs of bytes
 * straight into the window; when the model yields the escape byte, it reads one command that ends
 * the data, starts a new block, adds a filter record, or copies a match or run inside the window.
 * The model reads through the PpmInput made in the constructor. That input shares the bit reader's
 * buffer and byte position and refills through the decoder, so LZ and PPM blocks read one stream.
 */
#include <cstdlib>

#include "core/error_state.h"
#include "format/stream_records.h"
#include "platform/system.h"
#include "unpack/decoder.h"
#include "unpack/ppm_model.h"

Decoder::Decoder(UnpackIo& io) : io_(io), output_(io) {
  ppm_ = std::make_unique<PpmModel>();
  // ppmInput_ points into bits_ and back at this decoder, so it stays valid only while the decoder
  // stays where it was built.
  ppmInput_ = std::make_unique<PpmInput>(PpmInput{bits_.Buffer, &bits_.BytePos, this, &Decoder::RefillThunk});
}

Decoder::~Decoder() {
  // The model's heap is stopped before the window's block of WindowSize bytes is freed.
  ppm_->StopHeap();
  FreeZeroedBlock(window_, WindowSize);
}

Decoder::StepResult Decoder::StartPpm() {
  // A block the model refuses to start counts as damaged data.
  return ppm_->StartPpmBlock(*ppmInput_, ppmEscape_) ? StepResult::GoOn : StepResult::DamagedData;
}

Decoder::StepResult Decoder::PpmStep() {
  PpmInput& in = *ppmInput_;
  // Decodes as many bytes at once as the main loop would decode one by one
  // before its next flush: it flushes when no more than FlushMargin bytes are
  // left, and never writes across the window's end in one run.
  uint32_t room = RoomBeforeFlushed(unpackPos_);
  // Example: with 1000 bytes of room the run may store 740, stopping where the main loop's next
  // flush check would. With 260 or less it stores one byte, as the main loop would before
  // flushing.
  uint32_t max = room > FlushMargin ? room - FlushMargin : 1;
  // DecodeRun writes one contiguous span, so the run also stops at the window's end; the mask then
  // wraps unpackPos_ to 0.
  if (max > WindowSize - unpackPos_) max = WindowSize - unpackPos_;
  PpmRunEnd status;
  uint32_t stored = ppm_->DecodeRun(in, window_ + unpackPos_, max, ppmEscape_, readBorder_, status);
  // Bytes stored before a damaged byte still count, so the position moves before the status is
  // checked.
  unpackPos_ = (unpackPos_ + stored) & WindowMask;
  if (status == PpmRunEnd::Damaged) return StepResult::DamagedData;
  if (status == PpmRunEnd::Full) return StepResult::GoOn;
  // The escape byte was decoded: a command follows.
  uint32_t c = ppmEscape_;
  int n = ppm_->DecodeByte(in);
  switch (n) {
    case -1:
      return StepResult::DamagedData;
    case PpmCommandEndOfFile:
      return StepResult::Finished;
    case PpmCommandNewBlock:
      return ReadBlockHeader();
    case PpmCommandFilter:
      return PpmFilterRecord();
    case PpmCommandMatch: {
      uint32_t distance = 0;
      // Three distance bytes, high first: 0x00, 0x01, 0x02 give 258, and PpmMatchMinDistance is
      // added when copying.
      for (int i = 0; i < 3; ++i) {
        int b = ppm_->DecodeByte(in);
        if (b < 0) return StepResult::DamagedData;
        distance = (distance << 8) | uint32_t(b);
      }
      int b4 = ppm_->DecodeByte(in);
      if (b4 < 0) return StepResult::DamagedData;
      uint32_t length = uint32_t(b4) + PpmMatchMinLength;
      // The match may need a flush first; false means the output already passed the file's size.
      if (!MakeRoom(length)) return StepResult::OutputLimit;
      CopyMatch(length, distance + PpmMatchMinDistance);
      return StepResult::GoOn;
    }
    case PpmCommandRun: {
      int l = ppm_->DecodeByte(in);
      if (l < 0) return StepResult::DamagedData;
      uint32_t length = uint32_t(l) + PpmRunMinLength;
      if (!MakeRoom(length)) return StepResult::OutputLimit;
      // Distance 1 makes each copied byte repeat the one before it, giving a run of the last byte.
      CopyMatch(length, 1);
      return StepResult::GoOn;
    }
    default:
      window_[unpackPos_] = uint8_t(c);
      unpackPos_ = (unpackPos_ + 1) & WindowMask;
      return StepResult::GoOn;
  }
}

Decoder::StepResult Decoder::PpmFilterRecord() {
  PpmInput& in = *ppmInput_;
  int first = ppm_->DecodeByte(in);
  if (first < 0) return StepResult::DamagedData;
  // The low bits of the first byte give the body length. Example: size code 2 means 3 bytes. Two
  // codes instead read the length from the following byte(s).
  uint32_t sizeCode = uint32_t(first) & FilterRecordSizeMask;
  uint32_t count = sizeCode + 1;
  if (sizeCode == FilterRecordSizeInByte) {
    int b = ppm_->DecodeByte(in);
    if (b < 0) return StepResult::DamagedData;
    count = uint32_t(b) + FilterRecordByteSizeBase;
  } else if (sizeCode == FilterRecordSizeInWord) {
    int hi = ppm_->DecodeByte(in);
    if (hi < 0) return StepResult::DamagedData;
    int lo = ppm_->DecodeByte(in);
    if (lo < 0) return StepResult::DamagedData;
    // A 16-bit length, high byte first: 1 and 4 give 260 body bytes; 0 and 0 give an empty body.
    count = uint32_t(hi) * 256 + uint32_t(lo);
  }
  std::vector<uint8_t> body(count);
  for (uint32_t i = 0; i < count; ++i) {
    int b = ppm_->DecodeByte(in);
    if (b < 0) return StepResult::DamagedData;
    body[i] = uint8_t(b);
  }
  return AddFilterRecord(uint32_t(first), body.data(), count);
}

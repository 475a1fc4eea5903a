#pragma once
#include <cstdint>

#include "unpack/ppm_context_model.h"

// Byte input of the range decoder: the decoder's bit-reader buffer (32768
// bytes), its byte position and its refill operation.
struct PpmInput {
  const uint8_t* buffer;        // BitReader Buffer
  int32_t* bytePos;             // BitReader BytePos
  void* owner;                  // the Decoder
  bool (*refill)(void* owner);  // the Decoder's RefillInput

  static constexpr int32_t BufferSize = 32768;

  // Refills first near the buffer's end (the result does not matter here:
  // the main loop's own refill test ends decoding once input ran out). Past
  // the end it yields 0 but still advances, so that the main loop sees the
  // overrun.
  uint8_t NextInputByte() {
    if (*bytePos > BufferSize - 30) refill(owner);
    int32_t pos = *bytePos;
    *bytePos = pos + 1;
    if (pos < 0 || pos >= BufferSize) return 0;
    return buffer[pos];
  }
};

// The PPM side of the decoder: block parameters, the range decoder and the
// context model that it drives.
class PpmModel {
 public:
  PpmModel();
  ~PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads the parameters of a PPM block (flags byte first); may change
  // ppmEscape. False when the block cannot be decoded.
  bool StartPpmBlock(PpmInput& in, uint32_t& ppmEscape);
  // The next byte 0..255, or -1 when the data is damaged.
  int DecodeByte(PpmInput& in);
  // Releases the model memory.
  void StopHeap();

  // Tests look at the model's state.
  const PpmContextModel& Model() const { return model_; }

 private:
  bool DecodeInMulti(uint32_t ctx);
  bool DecodeAfterEscape(uint32_t ctx);
  static constexpr uint32_t RangeTop = 1u << 24;
  static constexpr uint32_t RangeBottom = 1u << 15;
  // Most symbols need no new input byte: that test stays inline.
  void Normalize(PpmInput& in) {
    if ((low_ ^ (low_ + range_)) >= RangeTop && range_ >= RangeBottom) return;
    NormalizeSlow(in);
  }
  void NormalizeSlow(PpmInput& in);
  // Range /= scale; false when the range collapsed (damaged data).
  bool CountFor(uint32_t scale, uint32_t& count);

  PpmContextModel model_;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0;
  uint32_t lowCount_ = 0;
  uint32_t highCount_ = 0;
  uint32_t scale_ = 0;
};

#pragma once
#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/decoder_margins.h"
#include "unpack/ppm_context_model.h"

// Byte input of the range decoder: the decoder's bit-reader buffer, its byte
// position and its refill operation.
struct PpmInput {
  const uint8_t* buffer;        // BitReader Buffer
  int32_t* bytePos;             // BitReader BytePos
  void* owner;                  // the Decoder
  bool (*refill)(void* owner);  // the Decoder's RefillInput

  static constexpr int32_t BufferSize = BitInputSize;
  // Bytes up to here are taken without a refill.
  static constexpr int32_t DirectEnd = BufferSize - InputRefillMargin;

  // Refills first near the buffer's end (the result does not matter here:
  // the main loop's own refill test ends decoding once input ran out). Past
  // the end it yields 0 but still advances, so that the main loop sees the
  // overrun.
  uint8_t NextInputByte() {
    if (*bytePos > DirectEnd) refill(owner);
    int32_t pos = *bytePos;
    *bytePos = pos + 1;
    if (pos < 0 || pos >= BufferSize) return 0;
    return buffer[pos];
  }
};

// Why a run of PPM bytes ended.
enum class PpmRunEnd : uint8_t {
  Full,     // it stored its most bytes or its input passed the border
  Stop,     // it decoded the stop byte
  Damaged,  // the data cannot be decoded any further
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
  // Decodes bytes into `out` until it holds `max` of them, the input position
  // has passed `border`, or the byte `stop` was decoded (not stored), and
  // says which in `end`. Returns the number stored.
  uint32_t DecodeRun(PpmInput& in, uint8_t* out, uint32_t max, uint32_t stop, int32_t border,
                     PpmRunEnd& end);
  // Releases the model memory.
  void StopHeap();

  // Tests look at the model's state.
  const PpmContextModel& Model() const { return model_; }

 private:
  uint32_t DecodeEscapes(PpmInput& in, uint32_t escaped);

  PpmContextModel model_;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0;
};

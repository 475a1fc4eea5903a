#pragma once
#include <cstdint>
#include <memory>

#include "format/stream_records.h"
#include "unpack/bit_reader.h"
#include "unpack/decoder_margins.h"
#include "unpack/filter_stage.h"
#include "unpack/huffman_table.h"
#include "unpack/unpack_io.h"
#include "unpack/window_output.h"

class PpmModel;
struct PpmInput;

// Why Decode returned.
enum class DecodeResult : uint8_t {
  Finished,     // the data's end mark was decoded
  DamagedData,  // the data cannot be decoded any further (so is data of an
                // unknown version)
  InputFailed,  // the packed data ended before its end mark, or a read failed
  OutputLimit,  // the data went on past the file's size; the output stops there
};

// Decoder of compression versions 29 and 36: LZ blocks with Huffman tables
// and PPM blocks into a 4 MB window, flushed through the filter stage. One
// instance serves a whole extraction run; in a solid archive its state
// carries from file to file.
class Decoder {
 public:
  explicit Decoder(UnpackIo& io);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  void InitWindow();
  void SetDestSize(uint64_t size);
  // Decodes one file's packed data (the next one of a solid run when `solid`)
  // and writes at most its size set by SetDestSize.
  DecodeResult Decode(uint32_t version, bool solid);

 private:
  enum BlockKind : uint32_t { BlockLz = 0, BlockPpm = 1 };
  // How a step of decoding (a run of LZ symbols or of PPM bytes, a block
  // header, a filter record) ended: GoOn, or why decoding ends.
  enum class StepResult : uint8_t { GoOn, Finished, DamagedData, InputFailed, OutputLimit };
  DecodeResult Ended(StepResult step) const;

  void ResetState(bool solid);
  bool RefillInput();
  static bool RefillThunk(void* owner);

  StepResult ReadBlockHeader();
  StepResult ReadCodeLengths();
  StepResult ReadEndOfBlock();
  // Runs LZ symbols until the outer loop has something to check.
  StepResult LzRun();
  StepResult StartPpm();
  // Decodes PPM bytes until the outer loop has something to check. After
  // OutputLimit decoding ends without a final flush.
  StepResult PpmStep();
  StepResult PpmFilterRecord();
  // Flushes first when the window has no more room than a match needs; false
  // when the output has passed the file's size.
  bool MakeRoom(uint32_t length);
  // Bytes that can be written at pos before the first one not yet flushed
  // (the whole window when everything is flushed).
  uint32_t RoomBeforeFlushed(uint32_t pos) const {
    return flushedPos_ == pos ? WindowSize : ((flushedPos_ - pos) & WindowMask);
  }

  void CopyMatch(uint32_t length, uint32_t distance);
  void FlushWindow();

  // A filter record in LZ form; the PPM form is PpmFilterRecord.
  StepResult ReadFilterRecord();
  StepResult AddFilterRecord(uint32_t first, const uint8_t* body, uint32_t length);

  UnpackIo& io_;
  BitReader bits_;
  int32_t readTop_ = 0;
  int32_t readBorder_ = 0;
  // The entry's packed data is all in the buffer: no refill brings more.
  bool inputEnded_ = false;

  uint8_t* window_ = nullptr;
  uint32_t unpackPos_ = 0;
  uint32_t flushedPos_ = 0;
  uint32_t oldDist_[4] = {};
  uint32_t lastDist_ = 0;
  uint32_t lastLength_ = 0;
  int32_t lowDistRepeat_ = 0;
  uint32_t prevLowDist_ = 0;

  HuffmanTable mainTable_;
  HuffmanTable distTable_;
  HuffmanTable lowDistTable_;
  HuffmanTable repLenTable_;
  HuffmanTable codeLenTable_;
  uint8_t previousLengths_[LzTableLengths] = {};
  bool tablesRead_ = false;

  uint32_t blockType_ = BlockLz;
  uint32_t ppmEscape_ = PpmInitialEscape;
  std::unique_ptr<PpmModel> ppm_;
  std::unique_ptr<PpmInput> ppmInput_;

  // Last: the members of the loops above stay within short reach of `this`.
  WindowOutput output_;
  FilterStage filters_;
};

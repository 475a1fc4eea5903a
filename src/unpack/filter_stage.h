#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "unpack/bit_reader.h"
#include "unpack/filter_vm.h"
#include "unpack/window_output.h"

// The filters between the decoder's window and its output. Records define
// filter programs and put blocks of the window under them; when the window
// is flushed, each complete block runs through its program (and through the
// ones chained on the same block), and their output is written in its place.
// Definitions and pending blocks carry from file to file of a solid run.
class FilterStage {
 public:
  FilterStage();
  ~FilterStage();
  FilterStage(const FilterStage&) = delete;
  FilterStage& operator=(const FilterStage&) = delete;

  // Forgets every definition and pending block.
  void Reset();
  // Takes one record, its first byte and its body, met at window position
  // `writePos` while the bytes from `flushedPos` on are not yet written.
  // False when the record is damaged.
  bool AddRecord(uint32_t first, const uint8_t* body, uint32_t length, uint32_t writePos,
                 uint32_t flushedPos);
  // Writes the window from `border` towards `writePos` up to the end of the
  // last pending block there: the plain bytes before each block, then the
  // filters' output in its place. `border` ends behind what was written.
  // False when a block there is not complete yet: nothing from its start on
  // may be written before it is.
  bool Flush(const uint8_t* window, uint32_t& border, uint32_t writePos, WindowOutput& out);

 private:
  struct FilterDef {
    FilterProgram Program;
    uint32_t UseCount = 0;
  };
  struct PendingFilter {
    uint32_t StartPos = 0;
    uint32_t Length = 0;
    uint32_t UseCount = 0;
    bool Deferred = false;
    FilterProgram Program;
  };

  void RunFilter(FilterProgram& program, uint64_t written);
  void LoadMemory(uint32_t pos, const uint8_t* data, uint32_t size);
  static void StandardFilterThunk(void* context, uint32_t kind, FilterVm& vm);

  FilterVm vm_;
  bool vmReady_ = false;
  BitReader recordBits_;
  std::vector<std::unique_ptr<FilterDef>> defs_;
  std::vector<std::unique_ptr<PendingFilter>> pending_;
  std::vector<uint32_t> lastLengths_;
  uint32_t lastFilterNum_ = 0;
};

#pragma once
#include <cstdint>
#include <vector>

#include "pack/filter_programs.h"

// Builds filter records and mirrors what the decoder keeps between them
// (defined filters, the last block length per filter, the last filter
// number), so that each record sends only what changed.
class FilterRecordBuilder {
 public:
  void Reset();
  // A complete record (first byte, body length, body) for a block that
  // starts `offset` bytes after the decoder's current output position.
  // regs[0..1] go to R0 and R1 when regCount says so.
  std::vector<uint8_t> Build(StandardFilter kind, uint32_t offset, uint32_t length,
                             const uint32_t* regs, int regCount);

 private:
  std::vector<StandardFilter> defs_;
  std::vector<uint32_t> lastLengths_;
  uint32_t lastFilterNum_ = 0;
};

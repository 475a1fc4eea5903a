#include "unpack/filter_stage.h"

#include <cstring>

#include "core/error_state.h"
#include "format/stream_records.h"
#include "unpack/standard_filters.h"

namespace {
// Areas at or above this size are not copied into the filter memory.
constexpr uint32_t MaxStaticArea = 8192;
// Exclusive bound on a program's code size and on a record's extra global data.
constexpr uint32_t MaxDataSize = 0x10000;
// Valid streams keep a handful of filters pending; damaged ones could queue
// records faster than the window drains them, each holding copies of its
// areas, so the queue is bounded.
constexpr size_t MaxPendingFilters = 8192;
}  // namespace

// Programs recognized as standard filters call back here with this stage as context.
FilterStage::FilterStage() { vm_.SetStandardFilterHandler(&FilterStage::StandardFilterThunk, this); }

FilterStage::~FilterStage() = default;

void FilterStage::StandardFilterThunk(void* context, uint32_t kind, FilterVm& vm) {
  // The native filter works on the VM memory and registers as the program left them.
  RunStandardFilter(kind, vm.Memory, vm.Regs);
}

void FilterStage::Reset() {
  pending_.clear();
  defs_.clear();
  lastLengths_.clear();
  // A later record with no new number then uses definition 0.
  lastFilterNum_ = 0;
}

bool FilterStage::AddRecord(uint32_t first, const uint8_t* body, uint32_t length, uint32_t writePos,
                            uint32_t flushedPos) {
  // The VM memory is obtained on the first record. If that fails, the record is rejected; vmReady_
  // stays false, so the next record tries again.
  if (!vmReady_) {
    if (!vm_.ObtainMemory()) {
      ReportMemoryError();
      return false;
    }
    vmReady_ = true;
  }
  BitReader& in = recordBits_;
  in.Load(body, length);

  uint32_t num = lastFilterNum_;
  if ((first & FilterRecordNewNumber) != 0) {
    // Numbers are stored plus one: a read of 3 selects definition 2. A read of 0 clears
    // everything, and num stays 0, which equals the emptied defs_ size, so a fresh definition 0
    // follows.
    num = ReadNumber(in);
    if (num == 0) {
      Reset();
    } else {
      --num;
    }
  }
  // A record may name an existing definition or the next new one, never one further on. With 2
  // definitions, numbers 0 to 2 pass, and 2 creates a definition.
  if (num > defs_.size() || num > lastLengths_.size()) return false;
  lastFilterNum_ = num;
  bool newFilter = num == defs_.size();
  if (newFilter) {
    defs_.push_back(std::make_unique<FilterDef>());
    lastLengths_.push_back(0);
  } else {
    // A definition's first use has UseCount 0; each reuse counts up, and the program sees the
    // count in register 5 and its global area.
    defs_[num]->UseCount++;
  }
  FilterDef& def = *defs_[num];

  // Pending filters keep their order; a new one goes behind all of them.
  size_t used = 0;
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i]) {
      if (i != used) pending_[used] = std::move(pending_[i]);
      ++used;
    }
  }
  if (used == pending_.size()) {
    if (used >= MaxPendingFilters) return false;
    pending_.emplace_back();
  }
  std::unique_ptr<PendingFilter>& slot = pending_[used];
  slot = std::make_unique<PendingFilter>();
  PendingFilter& p = *slot;
  p.UseCount = def.UseCount;

  uint32_t start = ReadNumber(in);
  if ((first & FilterRecordStartBias) != 0) start += FilterRecordStartOffset;
  // The start is counted from the write position where the record was met and wraps around the
  // window.
  p.StartPos = (start + writePos) & WindowMask;
  p.Length = (first & FilterRecordNewLength) != 0 ? ReadNumber(in) : lastLengths_[num];
  // Example: writePos 100 and flushedPos 300 leave 200 bytes of room. A start of 250 lies past the
  // older unflushed bytes, so the next Flush skips this filter once and writes those bytes first.
  p.Deferred = flushedPos != writePos && start >= ((flushedPos - writePos) & WindowMask);
  // A later record of this definition without a new length reuses this one.
  lastLengths_[num] = p.Length;

  FilterProgram& program = p.Program;
  std::memset(program.InitRegs, 0, sizeof(program.InitRegs));
  // Registers 3, 4 and 5 carry the global address, block length and use count. A 7-bit mask may
  // replace any of registers 0 to 6 with numbers from the record, and RunFilter sets 6 again.
  program.InitRegs[3] = FilterGlobalAddress;
  program.InitRegs[4] = p.Length;
  program.InitRegs[5] = p.UseCount;
  if ((first & FilterRecordRegisters) != 0) {
    uint32_t mask = in.ReadBitsChecked(7);
    for (uint32_t i = 0; i < 7; ++i) {
      if ((mask & (1u << i)) != 0) program.InitRegs[i] = ReadNumber(in);
    }
  }

  if (newFilter) {
    uint32_t codeSize = ReadNumber(in);
    // Code comes only with a new definition and must be 1 to MaxDataSize - 1 bytes. Reused
    // definitions share its compiled commands.
    if (codeSize == 0 || codeSize >= MaxDataSize) return false;
    std::vector<uint8_t> code(codeSize);
    for (uint32_t i = 0; i < codeSize; ++i) code[i] = uint8_t(in.ReadBitsChecked(8));
    PrepareProgram(code.data(), codeSize, def.Program);
  }
  // Every pending filter points at its definition's commands, so a program stubbed in RunFilter
  // stays stubbed for later uses.
  program.SharedCommands = def.Program.Commands.data();
  program.CommandCount = uint32_t(def.Program.Commands.size());
  size_t staticSize = def.Program.StaticArea.size();
  if (staticSize > 0 && staticSize < MaxStaticArea) program.StaticArea = def.Program.StaticArea;

  // The fixed part of the global area is zeroed, then given copies of the registers, the block
  // length and the use count.
  program.GlobalArea.assign(GlobalFixedSize, 0);
  uint8_t* global = program.GlobalArea.data();
  for (uint32_t i = 0; i < FilterInitRegCount; ++i) {
    FilterStore32(global + GlobalInitRegs + 4 * i, program.InitRegs[i]);
  }
  FilterStore32(global + GlobalBlockLength, p.Length);
  FilterStore32(global + GlobalUseCount, p.UseCount);

  if ((first & FilterRecordGlobalData) != 0) {
    // Extra global data follows the fixed part.
    uint32_t dataSize = ReadNumber(in);
    if (dataSize >= MaxDataSize) return false;
    program.GlobalArea.resize(GlobalFixedSize + dataSize);
    uint8_t* data = program.GlobalArea.data() + GlobalFixedSize;
    for (uint32_t i = 0; i < dataSize; ++i) data[i] = uint8_t(in.ReadBitsChecked(8));
  }
  return true;
}

void FilterStage::LoadMemory(uint32_t pos, const uint8_t* data, uint32_t size) {
  if (pos >= FilterMemorySize) return;
  uint8_t* dest = vm_.Memory + pos;
  // Chained filters can pass an output that already starts at memory 0. memmove handles output
  // that overlaps the destination in other ways.
  if (dest == data) return;
  // The copy is cut at FilterMemorySize.
  uint32_t n = size < FilterMemorySize - pos ? size : FilterMemorySize - pos;
  std::memmove(dest, data, n);
}

void FilterStage::RunFilter(FilterProgram& program, uint64_t written) {
  uint8_t* mem = vm_.Memory;
  // Register 6 and the global area get the count of bytes written so far; the registers hold its
  // low 32 bits.
  program.InitRegs[6] = uint32_t(written);
  // A program whose global area was never filled still gets the fixed part for the written count.
  if (program.GlobalArea.size() < GlobalFixedSize) program.GlobalArea.resize(GlobalFixedSize, 0);
  FilterStore32(program.GlobalArea.data() + GlobalWrittenLow, uint32_t(written));
  FilterStore32(program.GlobalArea.data() + GlobalWrittenHigh, uint32_t(written >> 32));
  for (uint32_t i = 0; i < FilterInitRegCount; ++i) vm_.Regs[i] = program.InitRegs[i];

  uint32_t globalSize = uint32_t(program.GlobalArea.size());
  // The global area and then the static area are laid out at FilterGlobalAddress, together clipped
  // to FilterGlobalAreaSize.
  if (globalSize > FilterGlobalAreaSize) globalSize = FilterGlobalAreaSize;
  std::memcpy(mem + FilterGlobalAddress, program.GlobalArea.data(), globalSize);
  uint32_t staticSize = uint32_t(program.StaticArea.size());
  if (staticSize > FilterGlobalAreaSize - globalSize) staticSize = FilterGlobalAreaSize - globalSize;
  if (staticSize > 0) {
    std::memcpy(mem + FilterGlobalAddress + globalSize, program.StaticArea.data(), staticSize);
  }
  vm_.Regs[7] = FilterStackTop;
  vm_.Flags = 0;

  FilterCommand* commands = program.SharedCommands;
  uint32_t count = program.CommandCount;
  if (commands == nullptr) {
    commands = program.Commands.data();
    count = uint32_t(program.Commands.size());
  }
  if (count > 0 && !vm_.ExecuteProgram(commands, count)) {
    // A program that ran out of budget would do so again: later uses of the
    // same definition end at once.
    commands[0] = FilterCommand();
  }

  // The program reports its output's position and size through the global area. Both are masked,
  // and a span reaching the end of memory gives empty output.
  uint32_t pos = FilterLoad32(mem + FilterGlobalAddress + GlobalOutputPos) & FilterMemoryMask;
  uint32_t size = FilterLoad32(mem + FilterGlobalAddress + GlobalBlockLength) & FilterMemoryMask;
  if (pos + size >= FilterMemorySize) pos = size = 0;
  program.Output = mem + pos;
  program.OutputSize = size;
}

bool FilterStage::Flush(const uint8_t* window, uint32_t& border, uint32_t writePos, WindowOutput& out) {
  if (pending_.empty() || !vmReady_) return true;
  // free is the number of bytes from border up to writePos. A filter starting outside that span
  // waits for a later flush.
  uint32_t free = (writePos - border) & WindowMask;
  for (size_t i = 0; i < pending_.size(); ++i) {
    PendingFilter* f = pending_[i].get();
    if (f == nullptr) continue;
    if (f->Deferred) {
      // A deferred filter is skipped only this once; clearing the flag lets the next flush
      // consider it.
      f->Deferred = false;
      continue;
    }
    uint32_t blockStart = f->StartPos;
    if (((blockStart - border) & WindowMask) >= free) continue;
    if (border != blockStart) {
      // Plain bytes before the block are written first, so the output keeps window order.
      out.WriteArea(window, border, blockStart);
      border = blockStart;
      free = (writePos - border) & WindowMask;
    }
    // The block is not fully decoded yet. Deferred is cleared on it and every later filter so none
    // is skipped again, and false tells the caller to write nothing from blockStart on.
    if (f->Length > free) {
      for (size_t j = i; j < pending_.size(); ++j) {
        if (pending_[j]) pending_[j]->Deferred = false;
      }
      return false;
    }
    uint32_t blockEnd = (blockStart + f->Length) & WindowMask;
    // A block that crosses the window's end loads in two parts. Example with a 4 MB window: start
    // 0x3FFF00, length 0x200 gives end 0x100 and a first part of 0x100 bytes.
    if (blockStart < blockEnd || blockEnd == 0) {
      LoadMemory(0, window + blockStart, f->Length);
    } else {
      uint32_t firstPart = WindowSize - blockStart;
      LoadMemory(0, window + blockStart, firstPart);
      LoadMemory(firstPart, window, blockEnd);
    }
    RunFilter(f->Program, out.Written);
    uint8_t* output = f->Program.Output;
    uint32_t outputSize = f->Program.OutputSize;
    // Run filters leave holes that AddRecord compacts.
    pending_[i].reset();

    while (i + 1 < pending_.size()) {
      PendingFilter* next = pending_[i + 1].get();
      // A following filter on the same start whose length equals this output takes that output as
      // its input, so only the last output of the chain is written.
      if (next == nullptr || next->StartPos != blockStart || next->Length != outputSize ||
          next->Deferred) {
        break;
      }
      LoadMemory(0, output, outputSize);
      RunFilter(next->Program, out.Written);
      output = next->Program.Output;
      outputSize = next->Program.OutputSize;
      pending_[++i].reset();
    }

    out.WriteFiltered(output, outputSize);
    // The filtered output stands in for the block's bytes, and the border moves past the block in
    // the window.
    border = blockEnd;
    free = (writePos - border) & WindowMask;
  }
  return true;
}

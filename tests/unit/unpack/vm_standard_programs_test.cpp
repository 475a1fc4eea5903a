/*
 * Checks the built-in standard filter program texts. Each must have its recorded length and CRC
 * and a valid check byte. Each must parse to one standard-filter command plus a return, and still
 * parse when that recognition is off. For kinds whose texts run, the interpreted text and the
 * native RunStandardFilter must both undo ForwardFilter on sample data. Machine sets up memory and
 * registers as a filter run sees them, and Sample builds data shaped so each filter has something
 * to change.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/crc32.h"
#include "pack/filter_programs.h"
#include "pack/filter_transforms.h"
#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

namespace {

using Bytes = std::vector<uint8_t>;

const StandardFilter AllKinds[] = {StandardFilter::E8,  StandardFilter::E8E9,
                                   StandardFilter::Ia64, StandardFilter::Rgb,
                                   StandardFilter::Audio, StandardFilter::Delta,
                                   StandardFilter::Escape};

TEST(StandardPrograms, TextsAreRecognised) {
  for (StandardFilter kind : AllKinds) {
    const Bytes& text = StandardFilterProgram(kind);
    ASSERT_EQ(text.size(), StandardFilterProgramLength(kind)) << int(kind);
    // The CRC uses the usual CRC-32 convention: start at 0xFFFFFFFF and invert the result.
    EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, text.data(), text.size()),
              StandardFilterProgramCrc(kind));
    uint8_t x = 0;
    // The check byte at index 0 must equal the XOR of all later bytes.
    for (size_t i = 1; i < text.size(); i++) x ^= text[i];
    EXPECT_EQ(text[0], x) << "check byte of kind " << int(kind);

    FilterProgram program;
    PrepareProgram(text.data(), uint32_t(text.size()), program);
    // With recognition on (the default), a standard text collapses to exactly two commands, and
    // Op1 carries the kind number.
    ASSERT_EQ(program.Commands.size(), 2u);
    EXPECT_EQ(program.Commands[0].OpCode, OpStandardFilter);
    EXPECT_EQ(program.Commands[0].Op1.Value, uint32_t(kind));
    EXPECT_EQ(program.Commands[1].OpCode, OpReturn);

    // As a plain program every text parses (and ends with the return).
    PrepareProgram(text.data(), uint32_t(text.size()), program, false);
    EXPECT_GT(program.Commands.size(), 1u);
  }
}

// r0 and r1 go to R0 and R1. fileOffset goes to R6 and to the global written-low slot.
struct Params {
  uint32_t r0 = 0, r1 = 0, fileOffset = 0;
};

// One filter run as the filter machine sets it up: block at 0, global area,
// registers; junk elsewhere so that a dependence on stale memory shows.
class Machine {
 public:
  Machine() { EXPECT_TRUE(vm.ObtainMemory()); }

  // Registers R0–R6 are stored both in the registers and in the first 28 bytes of the zeroed
  // 0x40-byte global area. R3 points at that area and R4 holds the block length.
  void Load(const Bytes& block, const Params& p, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < FilterMemoryAllocSize; i++) vm.Memory[i] = uint8_t(rng());
    std::copy(block.begin(), block.end(), vm.Memory);
    uint32_t regs[7] = {p.r0, p.r1, 0, FilterGlobalAddress, uint32_t(block.size()), 0,
                        p.fileOffset};
    uint8_t* g = vm.Memory + FilterGlobalAddress;
    for (int i = 0; i < 0x40; i++) g[i] = 0;
    for (int i = 0; i < 7; i++) {
      FilterStore32(g + 4 * i, regs[i]);
      vm.Regs[i] = regs[i];
    }
    FilterStore32(g + GlobalBlockLength, uint32_t(block.size()));
    FilterStore32(g + GlobalWrittenLow, p.fileOffset);
    vm.Regs[7] = FilterStackTop;
    vm.Flags = 0;
  }

  Bytes Output() const {
    // The output position and length are read from the global area the filter left behind, each
    // masked to the memory size.
    uint32_t pos = FilterLoad32(vm.Memory + FilterGlobalAddress + GlobalOutputPos) & FilterMemoryMask;
    uint32_t size = FilterLoad32(vm.Memory + FilterGlobalAddress + GlobalBlockLength) & FilterMemoryMask;
    // A range that would reach or pass FilterMemorySize yields an empty result instead of a read
    // past the memory.
    if (pos + size >= FilterMemorySize) return {};
    return Bytes(vm.Memory + pos, vm.Memory + pos + size);
  }

  FilterVm vm;
};

Bytes Sample(StandardFilter kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  int v = 100;
  for (size_t i = 0; i < n; i++) {
    uint32_t r = rng();
    switch (kind) {
      case StandardFilter::E8:
      case StandardFilter::E8E9:
        // About one byte in five is 0xE8 or 0xE9, followed by a 4-byte little-endian target that i
        // += 4 skips over.
        d[i] = r % 5 == 0 ? uint8_t(0xE8 + (r >> 8) % 2) : uint8_t(r >> 16);
        if (d[i] >= 0xE8 && d[i] <= 0xE9 && i + 5 < n) {
          // Absolute targets inside the image or just before it.
          uint32_t target = r % 3 ? rng() % 0x1000000 : 0u - rng() % 5000;
          for (int b = 0; b < 4; b++) d[i + 1 + b] = uint8_t(target >> (8 * b));
          i += 4;
        }
        break;
      case StandardFilter::Escape:
        d[i] = uint8_t(r % 6);
        break;
      case StandardFilter::Ia64:
        d[i] = uint8_t(r >> 8);
        // Each 16-byte bundle starts with a byte in 16–31.
        if (i % 16 == 0) d[i] = uint8_t(16 + r % 16);
        break;
      default:
        // The other kinds get a slow random walk offset by 50 per position mod 3, giving
        // channel-like data.
        v += int(r % 7) - 3;
        d[i] = uint8_t(v + (i % 3) * 50);
        break;
    }
  }
  if (kind == StandardFilter::Ia64) {
    // Branch opcodes in most slots (slot s: byte 5s+5, bits s+2 to s+5).
    for (size_t p = 0; p + 16 <= n; p += 16)
      for (uint32_t s = 0; s < 3; s++)
        if (rng() % 4) {
          uint8_t& b = d[p + 5 * (s + 1)];
          b = uint8_t((b & ~(0xF << (s + 2))) | (5 << (s + 2)));
        }
  }
  return d;
}

struct RunCase {
  StandardFilter kind;
  Params params;
};

// Forward transform -> the text run by the interpreter -> original, and the
// same output as the extractor's native filter on the same block.
TEST(StandardPrograms, WorkingTextsUndoTheForwardTransform) {
  const RunCase cases[] = {
      {StandardFilter::E8, {0, 0, 0}},        {StandardFilter::E8, {0, 0, 0x123456}},
      {StandardFilter::E8E9, {0, 0, 0}},      {StandardFilter::E8E9, {0, 0, 0xFFF00}},
      {StandardFilter::Ia64, {0, 0, 0x4560}}, {StandardFilter::Delta, {1, 0, 0}},
      {StandardFilter::Delta, {4, 0, 0}},     {StandardFilter::Rgb, {3 * 40, 0, 0}},
      {StandardFilter::Rgb, {3 * 7, 2, 0}},   {StandardFilter::Audio, {1, 0, 0}},
      {StandardFilter::Audio, {2, 0, 0}},     {StandardFilter::Escape, {0, 0, 0}},
  };
  Machine program, native;
  for (const RunCase& k : cases) {
    // Kinds whose texts are not working programs are skipped here.
    if (!StandardFilterProgramRuns(k.kind)) continue;
    const Bytes& text = StandardFilterProgram(k.kind);
    FilterProgram parsed;
    PrepareProgram(text.data(), uint32_t(text.size()), parsed, false);
    // Sizes 0, 1, 5 and 6 probe the edges around short blocks; 30000 exercises a large block.
    for (size_t n : {0, 1, 5, 6, 22, 100, 4099, 30000}) {
      Bytes original = Sample(k.kind, n, uint32_t(n) * 7 + uint32_t(k.kind));
      FilterTransformParams tp;
      tp.Kind = k.kind;
      tp.R0 = k.params.r0;
      tp.R1 = k.params.r1;
      tp.FileOffset = k.params.fileOffset;
      Bytes block;
      ASSERT_TRUE(ForwardFilter(tp, original.data(), uint32_t(n), block));
      // At 4099 bytes the transform must have changed something, so a match cannot come from a
      // filter that does nothing.
      if (n == 4099) {
        EXPECT_NE(block, original) << "kind " << int(k.kind);
      }

      program.Load(block, k.params, 1);
      ASSERT_TRUE(program.vm.ExecuteProgram(parsed.Commands.data(),
                                            uint32_t(parsed.Commands.size())))
          << "kind " << int(k.kind) << " size " << n;
      EXPECT_EQ(program.Output(), original) << "kind " << int(k.kind) << " size " << n;

      // A different seed gives the native run different junk, so equal outputs cannot come from
      // leftover memory.
      native.Load(block, k.params, 2);
      RunStandardFilter(uint32_t(k.kind), native.vm.Memory, native.vm.Regs);
      EXPECT_EQ(native.Output(), original) << "native kind " << int(k.kind) << " size " << n;
    }
  }
}

}  // namespace

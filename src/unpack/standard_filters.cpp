/*
 * RunStandardFilter picks one of seven native routines by kind, taking the block length from R4
 * and one parameter from R0, R1 or R6. Each routine reads the block at address 0. The x86 and
 * IA-64 routines rewrite it in place, while the data routines write their result just after it, at
 * address length. The data routines also record that position in the global area, and the escape
 * routine records the new size there too. A block at or over its limit is left as it is.
 */
#include "unpack/standard_filters.h"

#include "format/filter_predictors.h"
#include "unpack/filter_vm.h"

namespace {

constexpr uint32_t GlobalBase = FilterGlobalAddress;

void SetGlobal(uint8_t* memory, uint32_t offset, uint32_t value) {
  FilterStore32(memory + GlobalBase + offset, value);
}

void RunX86(uint8_t* mem, uint32_t length, uint32_t fileOffset, bool jumpsToo) {
  if (length >= X86FilterBlockLimit) return;
  // The loop only continues while a whole 4-byte operand follows the opcode. After a match, the
  // operand is skipped so its bytes are not scanned again as opcodes.
  for (uint32_t p = 0; p + 4 < length;) {
    uint8_t b = mem[p++];
    if (b != 0xE8 && !(jumpsToo && b == 0xE9)) continue;
    uint32_t stored = FilterLoad32(mem + p);
    // The position handed over is the operand's offset in the file. For example, an opcode at
    // block offset 9 with fileOffset 100 gives 110.
    uint32_t address = X86RestoredAddress(stored, p + fileOffset);
    if (address != stored) FilterStore32(mem + p, address);
    p += 4;
  }
}

void RunIa64(uint8_t* mem, uint32_t length, uint32_t fileOffset) {
  if (length >= X86FilterBlockLimit) return;
  // Bundles are counted in 16-byte units from the file offset, so offset 48 starts at bundle 3.
  // Each index is passed negated.
  uint32_t bundle = fileOffset >> 4;
  for (uint32_t p = 0; p + 21 < length; p += Ia64BundleSize, ++bundle) ShiftIa64Branches(mem + p, 0u - bundle);
}

void RunDelta(uint8_t* mem, uint32_t length, uint32_t channels) {
  SetGlobal(mem, GlobalOutputPos, length);
  if (length >= DataFilterBlockLimit) return;
  uint32_t src = 0;
  // Channels at or past the block length produce nothing.
  uint32_t used = channels < length ? channels : length;
  // Input holds each channel's bytes one after another, while output interleaves them. With length
  // 4 and channels 2, channel 0 reads mem[0] and mem[1] into positions 4 and 6. The 64-bit d keeps
  // 2*length from overflowing.
  for (uint32_t c = 0; c < used; ++c) {
    uint8_t v = 0;
    for (uint64_t d = length + c; d < 2 * uint64_t(length); d += channels) {
      v = uint8_t(v - mem[src++]);
      mem[size_t(d)] = v;
    }
  }
}

void RunRgb(uint8_t* mem, uint32_t length, uint32_t r0, uint32_t first) {
  SetGlobal(mem, GlobalOutputPos, length);
  if (length >= DataFilterBlockLimit) return;
  uint8_t* dst = mem + length;
  // The pixel one row up lies width bytes back in the output. Rows shorter than 3 bytes never get
  // a prediction from above.
  uint32_t width = r0 - 3;
  uint32_t src = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    uint32_t prev = 0;
    for (uint32_t i = c; i < length; i += 3) {
      uint32_t prediction = prev;
      int32_t back = int32_t(i - width);
      // In the first row, back is below 3, so the prediction is just the previous byte of the same
      // channel.
      if (back >= 3) {
        // A width beyond the block would reach outside the memory; such
        // reads stay inside it (valid streams never get here).
        uint32_t up = mem[(length + uint32_t(back)) & FilterMemoryMask];
        uint32_t upLeft = mem[(length + uint32_t(back) - 3) & FilterMemoryMask];
        prediction = RgbPredict(prev, up, upLeft);
      }
      prev = uint8_t(prediction - mem[src++]);
      dst[i] = uint8_t(prev);
    }
  }
  // Green is added back into red and blue for each pixel, starting at `first`. The length check
  // keeps length-2 from wrapping.
  if (length >= 2) {
    for (uint32_t i = first; i < length - 2; i += 3) {
      dst[i] = uint8_t(dst[i] + dst[i + 1]);
      dst[i + 2] = uint8_t(dst[i + 2] + dst[i + 1]);
    }
  }
}

void RunAudio(uint8_t* mem, uint32_t length, uint32_t channels) {
  SetGlobal(mem, GlobalOutputPos, length);
  if (length >= DataFilterBlockLimit) return;
  uint8_t* dst = mem + length;
  uint32_t src = 0;
  uint32_t used = channels < length ? channels : length;
  for (uint32_t c = 0; c < used; ++c) {
    // Each channel starts with a fresh predictor.
    AudioPredictor predictor;
    for (uint64_t i = c; i < length; i += channels) {
      uint8_t residual = mem[src++];
      uint8_t sample = uint8_t(predictor.Predict() - residual);
      dst[i] = sample;
      predictor.Update(sample, residual);
    }
  }
}

void RunEscape(uint8_t* mem, uint32_t length) {
  if (length >= DataFilterBlockLimit) return;
  uint32_t src = 0;
  uint32_t dst = length;
  while (src < length) {
    uint8_t b = mem[src++];
    if (b == EscapeByte) {
      uint8_t next = mem[src++];
      // Output can be shorter than input, so the byte count written is stored as the block length.
      b = next == EscapeByte ? EscapeByte : uint8_t(next - EscapeShift);
    }
    mem[dst++] = b;
  }
  SetGlobal(mem, GlobalOutputPos, length);
  SetGlobal(mem, GlobalBlockLength, dst - length);
}

}  // namespace

void RunStandardFilter(uint32_t kind, uint8_t* memory, const uint32_t* regs) {
  uint32_t length = regs[4];
  switch (kind) {
    case StandardE8: RunX86(memory, length, regs[6], false); break;
    case StandardE8E9: RunX86(memory, length, regs[6], true); break;
    case StandardIa64: RunIa64(memory, length, regs[6]); break;
    case StandardDelta: RunDelta(memory, length, regs[0]); break;
    case StandardRgb: RunRgb(memory, length, regs[0], regs[1]); break;
    case StandardAudio: RunAudio(memory, length, regs[0]); break;
    case StandardEscape: RunEscape(memory, length); break;
    // An unknown kind leaves the memory untouched.
    default: break;
  }
}

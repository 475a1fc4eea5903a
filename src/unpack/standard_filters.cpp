#include "unpack/standard_filters.h"

#include "unpack/filter_vm.h"

namespace {

constexpr uint32_t GlobalBase = FilterGlobalAddress;

void SetGlobal(uint8_t* memory, uint32_t offset, uint32_t value) {
  FilterStore32(memory + GlobalBase + offset, value);
}

void RunX86(uint8_t* mem, uint32_t length, uint32_t fileOffset, bool jumpsToo) {
  if (length >= 0x3C000) return;
  for (uint32_t p = 0; p + 4 < length;) {
    uint8_t b = mem[p++];
    if (b != 0xE8 && !(jumpsToo && b == 0xE9)) continue;
    int32_t address = int32_t(FilterLoad32(mem + p));
    int32_t offset = int32_t(p + fileOffset);
    // 32-bit wrapping sums, as the filter's own arithmetic has them.
    int32_t sum = int32_t(uint32_t(address) + uint32_t(offset));
    if (address < 0) {
      if (sum >= 0) FilterStore32(mem + p, uint32_t(address) + 0x1000000u);
    } else if (address < 0x1000000) {
      FilterStore32(mem + p, uint32_t(address) - uint32_t(offset));
    }
    p += 4;
  }
}

uint32_t GetField(const uint8_t* bundle, uint32_t bit, uint32_t count) {
  return (FilterLoad32(bundle + bit / 8) >> (bit & 7)) & ((1u << count) - 1);
}

void SetField(uint8_t* bundle, uint32_t bit, uint32_t count, uint32_t value) {
  uint32_t mask = ((1u << count) - 1) << (bit & 7);
  uint32_t word = FilterLoad32(bundle + bit / 8);
  word = (word & ~mask) | ((value << (bit & 7)) & mask);
  FilterStore32(bundle + bit / 8, word);
}

void RunIa64(uint8_t* mem, uint32_t length, uint32_t fileOffset) {
  if (length >= 0x3C000) return;
  static const uint8_t masks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  uint32_t f = fileOffset >> 4;
  for (uint32_t p = 0; p + 21 < length; p += 16, ++f) {
    uint8_t* bundle = mem + p;
    int32_t t = int32_t(bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    uint32_t mask = masks[t];
    if (mask == 0) continue;
    for (uint32_t s = 0; s < 3; ++s) {
      if ((mask & (1u << s)) == 0) continue;
      uint32_t q = 41 * s + 5;
      if (GetField(bundle, q + 37, 4) != 5) continue;
      uint32_t value = GetField(bundle, q + 13, 20);
      SetField(bundle, q + 13, 20, (value - f) & 0xFFFFF);
    }
  }
}

void RunDelta(uint8_t* mem, uint32_t length, uint32_t channels) {
  SetGlobal(mem, GlobalOutputPos, length);
  if (length >= 0x1E000) return;
  uint32_t src = 0;
  // Channels at or past the block length produce nothing.
  uint32_t used = channels < length ? channels : length;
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
  if (length >= 0x1E000) return;
  uint8_t* dst = mem + length;
  uint32_t width = r0 - 3;
  uint32_t src = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    uint32_t prev = 0;
    for (uint32_t i = c; i < length; i += 3) {
      uint32_t prediction = prev;
      int32_t back = int32_t(i - width);
      if (back >= 3) {
        // A width beyond the block would reach outside the memory; such
        // reads stay inside it (valid streams never get here).
        uint32_t up = mem[(length + uint32_t(back)) & FilterMemoryMask];
        uint32_t upLeft = mem[(length + uint32_t(back) - 3) & FilterMemoryMask];
        int32_t pred = int32_t(prev + up - upLeft);
        int32_t pa = pred - int32_t(prev);
        int32_t pb = pred - int32_t(up);
        int32_t pc = pred - int32_t(upLeft);
        if (pa < 0) pa = -pa;
        if (pb < 0) pb = -pb;
        if (pc < 0) pc = -pc;
        if (pa <= pb && pa <= pc) {
          prediction = prev;
        } else if (pb <= pc) {
          prediction = up;
        } else {
          prediction = upLeft;
        }
      }
      prev = uint8_t(prediction - mem[src++]);
      dst[i] = uint8_t(prev);
    }
  }
  if (length >= 2) {
    for (uint32_t i = first; i < length - 2; i += 3) {
      dst[i] = uint8_t(dst[i] + dst[i + 1]);
      dst[i + 2] = uint8_t(dst[i + 2] + dst[i + 1]);
    }
  }
}

uint32_t Abs32(int32_t v) { return v < 0 ? uint32_t(0) - uint32_t(v) : uint32_t(v); }

void RunAudio(uint8_t* mem, uint32_t length, uint32_t channels) {
  SetGlobal(mem, GlobalOutputPos, length);
  if (length >= 0x1E000) return;
  uint8_t* dst = mem + length;
  uint32_t src = 0;
  uint32_t used = channels < length ? channels : length;
  for (uint32_t c = 0; c < used; ++c) {
    uint32_t prev = 0;
    int32_t prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t count = 0;
    for (uint64_t i = c; i < length; i += channels) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      uint32_t pred = 8 * prev + uint32_t(k1 * d1) + uint32_t(k2 * d2) + uint32_t(k3 * d3);
      pred = uint32_t(int32_t(pred) >> 3) & 0xFF;
      uint32_t s = mem[src++];
      pred -= s;
      dst[i] = uint8_t(pred);
      prevDelta = int8_t(uint8_t(pred - prev));
      prev = pred & 0xFF;
      int32_t e = int32_t(int8_t(uint8_t(s))) * 8;
      dif[0] += Abs32(e);
      dif[1] += Abs32(e - d1);
      dif[2] += Abs32(e + d1);
      dif[3] += Abs32(e - d2);
      dif[4] += Abs32(e + d2);
      dif[5] += Abs32(e - d3);
      dif[6] += Abs32(e + d3);
      if ((count & 31) == 0) {
        uint32_t best = 0;
        for (uint32_t j = 1; j < 7; ++j) {
          if (dif[j] < dif[best]) best = j;
        }
        for (uint32_t& d : dif) d = 0;
        switch (best) {
          case 1: if (k1 >= -16) --k1; break;
          case 2: if (k1 < 16) ++k1; break;
          case 3: if (k2 >= -16) --k2; break;
          case 4: if (k2 < 16) ++k2; break;
          case 5: if (k3 >= -16) --k3; break;
          case 6: if (k3 < 16) ++k3; break;
          default: break;
        }
      }
      ++count;
    }
  }
}

void RunEscape(uint8_t* mem, uint32_t length) {
  if (length >= 0x1E000) return;
  uint32_t src = 0;
  uint32_t dst = length;
  while (src < length) {
    uint8_t b = mem[src++];
    if (b == 2) {
      uint8_t next = mem[src++];
      b = next == 2 ? 2 : uint8_t(next - 32);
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
    default: break;
  }
}

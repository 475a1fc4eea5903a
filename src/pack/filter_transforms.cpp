#include "pack/filter_transforms.h"

#include <cstring>

namespace {

constexpr uint32_t X86Range = 0x1000000;

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// What the extractor turns a stored address into (32-bit wrapping sums).
inline uint32_t X86Decode(uint32_t stored, uint32_t offset) {
  if (stored & 0x80000000u) {
    if (((stored + offset) & 0x80000000u) == 0) return stored + X86Range;
    return stored;
  }
  if (stored < X86Range) return stored - offset;
  return stored;
}

// The stored form of an absolute address: one of three candidates, checked
// against the extractor's mapping (which is one-to-one below 2 GB).
inline bool X86Encode(uint32_t address, uint32_t offset, uint32_t& stored) {
  uint32_t relative = address + offset;
  if (relative < X86Range) {
    stored = relative;
    return true;
  }
  uint32_t wrapped = address - X86Range;
  if (X86Decode(wrapped, offset) == address) {
    stored = wrapped;
    return true;
  }
  stored = address;
  return X86Decode(address, offset) == address;
}

inline uint32_t GetField(const uint8_t* bundle, uint32_t bit, uint32_t count) {
  return (Load32(bundle + bit / 8) >> (bit & 7)) & ((1u << count) - 1);
}

inline void SetField(uint8_t* bundle, uint32_t bit, uint32_t count, uint32_t value) {
  uint32_t mask = ((1u << count) - 1) << (bit & 7);
  uint32_t word = Load32(bundle + bit / 8);
  Store32(bundle + bit / 8, (word & ~mask) | ((value << (bit & 7)) & mask));
}

inline uint32_t Abs32(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }

}  // namespace

bool ForwardX86(uint8_t* data, uint32_t length, uint32_t fileOffset, bool jumpsToo) {
  if (length > MaxX86FilterBlock) return true;
  bool ok = true;
  for (uint32_t p = 0; p + 4 < length;) {
    if (!jumpsToo) {
      // Calls are rare in code: let the library scan for the opcode.
      const void* hit = std::memchr(data + p, 0xE8, length - 4 - p);
      if (!hit) break;
      p = uint32_t(static_cast<const uint8_t*>(hit) - data) + 1;
    } else {
      uint8_t b = data[p++];
      if ((b & 0xFE) != 0xE8) continue;
    }
    uint32_t stored;
    if (!X86Encode(Load32(data + p), p + fileOffset, stored)) ok = false;
    Store32(data + p, stored);
    p += 4;
  }
  return ok;
}

void ForwardIa64(uint8_t* data, uint32_t length, uint32_t fileOffset) {
  if (length > MaxX86FilterBlock) return;
  static const uint8_t masks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  uint32_t f = fileOffset >> 4;
  for (uint32_t p = 0; p + 21 < length; p += 16, f++) {
    uint8_t* bundle = data + p;
    int t = int(bundle[0] & 0x1F) - 16;
    if (t < 0 || masks[t] == 0) continue;
    for (uint32_t s = 0; s < 3; s++) {
      if (!(masks[t] & (1u << s))) continue;
      uint32_t q = 41 * s + 5;
      if (GetField(bundle, q + 37, 4) != 5) continue;
      SetField(bundle, q + 13, 20, (GetField(bundle, q + 13, 20) + f) & 0xFFFFF);
    }
  }
}

bool ForwardDelta(const uint8_t* in, uint32_t length, uint32_t channels, uint8_t* out) {
  if (length > MaxDataFilterBlock || channels == 0) return false;
  uint32_t pos = 0;
  for (uint32_t c = 0; c < channels && c < length; c++) {
    uint8_t prev = 0;
    for (uint32_t i = c; i < length; i += channels) {
      out[pos++] = uint8_t(prev - in[i]);
      prev = in[i];
    }
  }
  return true;
}

bool ForwardRgb(const uint8_t* in, uint32_t length, uint32_t rowBytes, uint32_t redPos,
                uint8_t* out) {
  // Rows that are not whole pixels, or less than two pixels wide, would make
  // the extractor predict from bytes it has not produced yet.
  if (length > MaxDataFilterBlock || rowBytes < 6 || rowBytes % 3 != 0) return false;
  std::vector<uint8_t> plain(in, in + length);
  for (uint64_t i = redPos; i + 2 < length; i += 3) {
    plain[i] = uint8_t(plain[i] - plain[i + 1]);
    plain[i + 2] = uint8_t(plain[i + 2] - plain[i + 1]);
  }
  const uint32_t width = rowBytes - 3;
  uint32_t pos = 0;
  for (uint32_t c = 0; c < 3; c++) {
    uint32_t prev = 0;
    for (uint32_t i = c; i < length; i += 3) {
      uint32_t prediction = prev;
      if (i >= width + 3) {
        uint32_t up = plain[i - width];
        uint32_t upLeft = plain[i - width - 3];
        int32_t pred = int32_t(prev + up - upLeft);
        uint32_t pa = Abs32(pred - int32_t(prev));
        uint32_t pb = Abs32(pred - int32_t(up));
        uint32_t pc = Abs32(pred - int32_t(upLeft));
        if (pa <= pb && pa <= pc)
          prediction = prev;
        else if (pb <= pc)
          prediction = up;
        else
          prediction = upLeft;
      }
      out[pos++] = uint8_t(prediction - plain[i]);
      prev = plain[i];
    }
  }
  return true;
}

bool ForwardAudio(const uint8_t* in, uint32_t length, uint32_t channels, uint8_t* out) {
  if (length > MaxDataFilterBlock || channels == 0) return false;
  uint32_t pos = 0;
  for (uint32_t c = 0; c < channels && c < length; c++) {
    uint32_t prev = 0;
    int32_t prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t count = 0;
    for (uint32_t i = c; i < length; i += channels) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      uint32_t pred = 8 * prev + uint32_t(k1 * d1) + uint32_t(k2 * d2) + uint32_t(k3 * d3);
      pred = (pred >> 3) & 0xFF;
      uint32_t s = uint8_t(pred - in[i]);
      out[pos++] = uint8_t(s);
      prevDelta = int8_t(uint8_t(in[i] - prev));
      prev = in[i];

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
        for (uint32_t j = 1; j < 7; j++)
          if (dif[j] < dif[best]) best = j;
        std::memset(dif, 0, sizeof(dif));
        switch (best) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 < 16) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 < 16) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 < 16) k3++; break;
          default: break;
        }
      }
      count++;
    }
  }
  return true;
}

bool ForwardEscape(const uint8_t* in, uint32_t length, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(length + length / 64 + 16);
  for (uint32_t i = 0; i < length; i++) {
    out.push_back(in[i]);
    if (in[i] == 2) out.push_back(2);
  }
  return out.size() <= MaxDataFilterBlock;
}

bool ForwardFilter(const FilterTransformParams& params, const uint8_t* data, uint32_t length,
                   std::vector<uint8_t>& out) {
  switch (params.Kind) {
    case StandardFilter::E8:
    case StandardFilter::E8E9:
      out.assign(data, data + length);
      return ForwardX86(out.data(), length, params.FileOffset,
                        params.Kind == StandardFilter::E8E9);
    case StandardFilter::Ia64:
      out.assign(data, data + length);
      ForwardIa64(out.data(), length, params.FileOffset);
      return true;
    case StandardFilter::Delta:
      out.resize(length);
      return ForwardDelta(data, length, params.R0, out.data());
    case StandardFilter::Rgb:
      out.resize(length);
      return ForwardRgb(data, length, params.R0, params.R1, out.data());
    case StandardFilter::Audio:
      out.resize(length);
      return ForwardAudio(data, length, params.R0, out.data());
    case StandardFilter::Escape:
      return ForwardEscape(data, length, out);
  }
  return false;
}

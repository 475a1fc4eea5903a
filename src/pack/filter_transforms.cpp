/*
 * Forward transforms that turn a block into what the extractor's filter of the same kind maps back
 * to the original bytes. The x86 and IA-64 transforms rewrite a copy of the block in place. Delta,
 * RGB and audio write residuals channel by channel, so each channel's bytes lie together in out.
 * Escape makes the block longer. ForwardFilter picks the transform by kind and sizes out before
 * calling it.
 */
#include "pack/filter_transforms.h"

#include <cstring>

namespace {

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The stored form of an absolute address: one of three candidates, checked
// against the extractor's mapping (which is one-to-one below 2 GB).
inline bool X86Encode(uint32_t address, uint32_t offset, uint32_t& stored) {
  // Candidates are tried in order: the relative form when it is below the range, then the address
  // minus the range, then the address unchanged; each later one is kept only if X86RestoredAddress
  // gives back the address.
  uint32_t relative = address + offset;
  if (relative < X86AddressRange) {
    stored = relative;
    return true;
  }
  uint32_t wrapped = address - X86AddressRange;
  if (X86RestoredAddress(wrapped, offset) == address) {
    stored = wrapped;
    return true;
  }
  stored = address;
  return X86RestoredAddress(address, offset) == address;
}

}  // namespace

bool ForwardX86(uint8_t* data, uint32_t length, uint32_t fileOffset, bool jumpsToo) {
  if (length > MaxX86FilterBlock) return true;
  bool ok = true;
  // The opcode at p needs four operand bytes behind it, so p + 4 must stay below length; the
  // memchr span of length - 4 - p keeps every hit inside that bound.
  for (uint32_t p = 0; p + 4 < length;) {
    if (!jumpsToo) {
      // Calls are rare in code: let the library scan for the opcode.
      const void* hit = std::memchr(data + p, 0xE8, length - 4 - p);
      if (!hit) break;
      // p now points at the operand; the p += 4 below steps over it, so operand bytes are never
      // read as opcodes.
      p = uint32_t(static_cast<const uint8_t*>(hit) - data) + 1;
    } else {
      uint8_t b = data[p++];
      if ((b & 0xFE) != 0xE8) continue;
    }
    uint32_t stored;
    // A failure is only recorded: the loop still stores a candidate and goes on, so the whole
    // block is processed either way.
    if (!X86Encode(Load32(data + p), p + fileOffset, stored)) ok = false;
    Store32(data + p, stored);
    p += 4;
  }
  return ok;
}

void ForwardIa64(uint8_t* data, uint32_t length, uint32_t fileOffset) {
  if (length > MaxX86FilterBlock) return;
  // Bundles are 16 bytes, so a block at file offset 0x40 starts at bundle 4.
  uint32_t bundle = fileOffset >> 4;
  for (uint32_t p = 0; p + 21 < length; p += Ia64BundleSize, bundle++) ShiftIa64Branches(data + p, bundle);
}

bool ForwardDelta(const uint8_t* in, uint32_t length, uint32_t channels, uint8_t* out) {
  if (length > MaxDataFilterBlock || channels == 0) return false;
  uint32_t pos = 0;
  // With channels 2 and length 5, out holds the residuals of in[0], in[2], in[4], then in[1],
  // in[3]; each channel's predecessor starts at 0.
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
  // Red and blue become differences to green first, from redPos on, in whole pixel triples.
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
      // The previous-row prediction starts at i >= rowBytes; with rowBytes 6 that is i = 6, and
      // earlier bytes use only prev.
      if (i >= width + 3) prediction = RgbPredict(prev, plain[i - width], plain[i - width - 3]);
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
    AudioPredictor predictor;
    for (uint32_t i = c; i < length; i += channels) {
      uint8_t residual = uint8_t(predictor.Predict() - in[i]);
      out[pos++] = residual;
      predictor.Update(in[i], residual);
    }
  }
  return true;
}

bool ForwardEscape(const uint8_t* in, uint32_t length, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(length + length / 64 + 16);
  for (uint32_t i = 0; i < length; i++) {
    out.push_back(in[i]);
    if (in[i] == EscapeByte) out.push_back(EscapeByte);
  }
  // out is kept even when it is too long; false only tells the caller not to send it.
  return out.size() <= MaxDataFilterBlock;
}

bool ForwardFilter(const FilterTransformParams& params, const uint8_t* data, uint32_t length,
                   std::vector<uint8_t>& out) {
  switch (params.Kind) {
    case StandardFilter::E8:
    case StandardFilter::E8E9:
      // The x86 and IA-64 transforms work in place, so they get a copy of the input, which may be
      // left half converted.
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

#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/filter_predictors.h"
#include "pack/filter_programs.h"

// Forward transforms: what the archiver does to a block so that the
// extractor's filter of the same kind gives back the original bytes. Each
// takes the values the filter record hands to the filter in its registers.

// Largest blocks the extractor's filters still transform.
constexpr uint32_t MaxX86FilterBlock = X86FilterBlockLimit - 1;
constexpr uint32_t MaxDataFilterBlock = DataFilterBlockLimit - 1;  // delta, RGB, audio, escape

// x86 E8 (and with jumpsToo E9) in place. fileOffset is the block's position
// in the unpacked file (R6). False when some address cannot be expressed for
// the extractor (only at offsets of 2 GB and more); the data is then left in
// an unspecified state, so filter a copy. Blocks above MaxX86FilterBlock stay
// unchanged, as the extractor leaves them.
bool ForwardX86(uint8_t* data, uint32_t length, uint32_t fileOffset, bool jumpsToo);

// IA-64 branch bundles in place (fileOffset as above).
void ForwardIa64(uint8_t* data, uint32_t length, uint32_t fileOffset);

// Delta over `channels` interleaved byte channels; out gets length bytes.
bool ForwardDelta(const uint8_t* in, uint32_t length, uint32_t channels, uint8_t* out);

// RGB image: rowBytes is R0 (a multiple of 3, at least 6), redPos is R1.
bool ForwardRgb(const uint8_t* in, uint32_t length, uint32_t rowBytes, uint32_t redPos,
                uint8_t* out);

// Audio with `channels` interleaved 8-bit channels; out gets length bytes.
bool ForwardAudio(const uint8_t* in, uint32_t length, uint32_t channels, uint8_t* out);

// Escaped bytes: every byte 2 becomes 2 2. The result (the filter block) is
// longer than the input; false when it exceeds MaxDataFilterBlock.
bool ForwardEscape(const uint8_t* in, uint32_t length, std::vector<uint8_t>& out);

// One call for all kinds, with the record's register values.
struct FilterTransformParams {
  StandardFilter Kind = StandardFilter::E8;
  uint32_t R0 = 0;          // channels (delta, audio) or bytes per row (RGB)
  uint32_t R1 = 0;          // RGB: position of the red byte
  uint32_t FileOffset = 0;  // x86, IA-64: block position in the unpacked file
};

// Replaces out with the block the record must carry; false when these
// parameters cannot filter this block.
bool ForwardFilter(const FilterTransformParams& params, const uint8_t* data, uint32_t length,
                   std::vector<uint8_t>& out);

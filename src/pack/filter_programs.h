#pragma once
#include <cstdint>
#include <vector>

// The seven filters the extractor runs natively. A stream names one by
// sending its program text; the extractor knows the text by its length and
// CRC32, so these texts must keep exactly those values.
enum class StandardFilter : uint32_t {
  E8 = 1,      // x86 calls
  E8E9 = 2,    // x86 calls and jumps
  Ia64 = 3,    // IA-64 branches
  Rgb = 4,     // 24-bit images: R0 = bytes per row, R1 = position of red
  Audio = 5,   // R0 = channels
  Delta = 6,   // R0 = channels
  Escape = 7,  // escaped byte 2
};

// The program text of a standard filter (check byte included); empty for an
// unknown kind. Built on first use and kept.
const std::vector<uint8_t>& StandardFilterProgram(StandardFilter kind);

// Length and CRC32 the extractor recognises the filter by.
uint32_t StandardFilterProgramLength(StandardFilter kind);
uint32_t StandardFilterProgramCrc(StandardFilter kind);

// True when the text is also a working program of its filter for a generic
// interpreter (the ones that fit their length); false when it only parses.
bool StandardFilterProgramRuns(StandardFilter kind);

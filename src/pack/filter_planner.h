#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/filter_programs.h"

// A stretch of a file to be filtered, in the file's own offsets.
struct FilterBlock {
  StandardFilter Kind;
  uint32_t Start;
  uint32_t Length;
  uint32_t Regs[2];
  int RegCount;
};

struct FilterPlanOptions {
  bool Filters = true;     // choose filters by content
  bool Delta = true;       // the delta filter may be chosen
  int ForceFilter = 0;     // 1..7: this standard filter over the whole file
  uint32_t ForceParam = 0; // its channel count or line width; 0 picks a default
};

// The filtered blocks of a file, in file order. Executables get the x86
// filter over the stretches their section tables mark as code (the whole
// file when there is no readable table); data of fixed-width records gets
// the delta filter where the differences are far more predictable.
std::vector<FilterBlock> PlanFilters(const FilterPlanOptions& options, const uint8_t* data,
                                     size_t size);

// Mostly printable bytes: where PPM may beat LZ.
bool LooksLikeText(const uint8_t* data, size_t size);

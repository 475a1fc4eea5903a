#pragma once
#include <cstdint>

// Percentage for the progress bar; large values are scaled down first so that
// done * 100 fits in 32 bits.
uint32_t ProgressPercent(uint32_t done, uint32_t total);

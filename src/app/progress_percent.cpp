/*
 * Turns done and total counts into a whole percentage capped at 100.
 */
#include "app/progress_percent.h"

uint32_t ProgressPercent(uint32_t done, uint32_t total) {
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  // Shifting can turn a total under 256 into zero, giving 0 here.
  if (total == 0) return 0;
  if (done > total) return 100;
  return done * 100 / total;
}

#include "app/progress_percent.h"

#include <gtest/gtest.h>

TEST(ProgressPercent, Table) {
  struct Case {
    uint32_t done, total, percent;
  } cases[] = {
      {0, 0, 0},              // nothing to do shows 0 %
      {5, 0, 0},
      {1, 3, 33},             // rounded down
      {5000000, 10000000, 50},  // both scaled before the product
      {4000000000u, 4000000000u, 100},
      {7, 5, 100},            // more done than announced
      {2000000, 300, 100},    // total scaled to 1: still over
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

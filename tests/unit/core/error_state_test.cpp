#include <gtest/gtest.h>

#include "core/crc32.h"
#include "core/error_state.h"
#include "core/messages.h"
#include "support/fake_frontend.h"

TEST(ErrorState, ReplacementRule) {
  struct Case {
    std::vector<int> codes;
    int expect;
  } cases[] = {
      {{3, 1, 2}, 3}, {{2, 3}, 3}, {{9, 5}, 5}, {{1, 2}, 2}, {{255, 1}, 255}, {{1, 255}, 1}, {{2, 255}, 2}, {{0}, 0},
  };
  for (const Case& c : cases) {
    ScopedFakeFrontend fe;
    for (int code : c.codes) SetErrorCode(code);
    EXPECT_EQ(ErrorState.ErrorCode, c.expect);
  }
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, "", 0), 0u);
  std::string big(1000, 'x');
  uint32_t whole = Crc32Update(0xFFFFFFFFu, big.data(), big.size());
  uint32_t split = Crc32Update(Crc32Update(0xFFFFFFFFu, big.data(), 3), big.data() + 3, big.size() - 3);
  EXPECT_EQ(whole, split);
}

TEST(Messages, TextsAndUnknownIds) {
  EXPECT_STREQ(LoadText(MsgCrcFailed), "CRC failed in %s");
  EXPECT_STREQ(LoadText(MsgSeekError), "");
}

TEST(Report, DroppedAfterCancel) {
  ScopedFakeFrontend fe;
  ReportOpenError(nullptr, "a.txt");
  RunState = CancelRequested;
  ReportOpenError(nullptr, "b.txt");
  ASSERT_EQ(fe->ErrorLines().size(), 1u);
  EXPECT_EQ(fe->ErrorLines()[0], "Cannot open a.txt");
}

/*
 * Tests the engine's error state and reporting: how repeated codes replace one another, message
 * texts, reports after a cancel, retry prompts, PrepareEngine, break checks, and Stop. Stop ends
 * the process with a code and deletes output still open. Reports go to the global frontend, so
 * each test installs a fake one for its scope. Death tests run in a child process and match what
 * the recorder prints to stderr when a stop finishes. The last test installs a translator and
 * checks that UTF-16 lines use the translation while narrow lines keep English.
 */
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
  // Each case sets its codes in order and checks which one is kept. For example, 255 stays over 1,
  // 1 stays over 255, and 9 gives way to 5.
  for (const Case& c : cases) {
    ScopedFakeFrontend fe;
    for (int code : c.codes) SetErrorCode(code);
    EXPECT_EQ(ErrorState.ErrorCode, c.expect);
  }
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
  // The CRC32 of no bytes is the start value inverted back to 0.
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, "", 0), 0u);
  std::string big(1000, 'x');
  uint32_t whole = Crc32Update(0xFFFFFFFFu, big.data(), big.size());
  // Feeding one call's result into the next continues the CRC, so 3 bytes then 997 bytes equal all
  // 1000 in one call.
  uint32_t split = Crc32Update(Crc32Update(0xFFFFFFFFu, big.data(), 3), big.data() + 3, big.size() - 3);
  EXPECT_EQ(whole, split);
}

TEST(Messages, TextsAndUnknownIds) {
  EXPECT_STREQ(LoadText(MsgCrcFailed), "CRC failed in %s");
  // An id with no text yields an empty string, not null.
  EXPECT_STREQ(LoadText(MsgSeekError), "");
}

TEST(Report, DroppedAfterCancel) {
  ScopedFakeFrontend fe;
  ReportOpenError(nullptr, "a.txt");
  RunState = CancelRequested;
  ReportOpenError(nullptr, "b.txt");
  ASSERT_EQ(fe->ErrorLines().size(), 1u);
  // Only the report made before the cancel is logged.
  EXPECT_EQ(fe->ErrorLines()[0], "Cannot open a.txt");
}

#include <cstdio>
#include <string>

#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace {
// Prints what was logged when a stop shows its final state, so that a death
// test can see it on stderr.
class StopRecorder : public FakeFrontend {
 public:
  std::string lastCaption, lastText;
  // Prints "lines=N" followed by each line in brackets, the shape the death tests' patterns match.
  void FinishAfterStop() override {
    fprintf(stderr, "lines=%d", static_cast<int>(ErrorLines().size()));
    for (const std::string& l : ErrorLines()) fprintf(stderr, "[%s]", l.c_str());
    fprintf(stderr, "\n");
    fflush(stderr);
  }
  // Records the prompt and answers with the fake's retryWrite.
  bool AskRetryWrite(const char* text, const char* caption) override {
    lastText = text;
    lastCaption = caption;
    return retryWrite;
  }
};

// The frontend is global state: install a recorder for one scope.
struct WithRecorder {
  StopRecorder rec;
  WithRecorder() {
    // Globals are reset both before and after, so nothing set inside the scope reaches the next
    // test.
    ResetEngineGlobalsForTest();
    SetFrontend(&rec);
  }
  ~WithRecorder() {
    SetFrontend(nullptr);
    ResetEngineGlobalsForTest();
  }
};

std::string TempName(const char* leaf) {
  char temp[1024];
  GetTempFolder(temp, sizeof temp);
  // The leaf is joined to the temp folder by plain concatenation.
  return std::string(temp) + leaf;
}
}  // namespace

TEST(Report, MessagesAndCounts) {
  ScopedFakeFrontend fe;
  ReportMessage("arc", "%s-%d", "x", 5);
  ReportMessage("arc", "");  // empty format: nothing
  std::string big(3000, 'y');
  ReportMessage(nullptr, "%s", big.c_str());
  ASSERT_EQ(fe->ErrorLines().size(), 2u);
  EXPECT_EQ(fe->ErrorLines()[0], "x-5");
  // The 3000-character text is logged cut to 1023 characters.
  EXPECT_EQ(fe->ErrorLines()[1].size(), 1023u);
  // Both logged lines are counted.
  EXPECT_EQ(LoggedErrorCount, 2);
  EXPECT_EQ(ErrorState.ErrorCode, 0);  // reports alone set no code
}

TEST(Report, LastErrorSurvivesReports) {
  ScopedFakeFrontend fe;
  // Reporting must leave the system error code as it found it.
  SetLastSystemError(5);
  ReportMessage(nullptr, "text");
  EXPECT_EQ(LastSystemError(), 5u);
}

TEST(Report, AskRetryWrite) {
  WithRecorder w;
  w.rec.retryWrite = true;
  EXPECT_TRUE(AskRetryWrite("out.bin"));
  EXPECT_EQ(w.rec.lastText, "Write error in the file out.bin. Probably the disk is full");
  EXPECT_EQ(w.rec.lastCaption, "Error");
  w.rec.lastText.clear();
  ErrorState.NoRetryPrompt = true;
  // With NoRetryPrompt set, the frontend is not asked and the answer is false. A read retry, asked
  // with the flag still set, is refused too.
  EXPECT_FALSE(AskRetryWrite("out.bin"));
  EXPECT_TRUE(w.rec.lastText.empty());  // not asked
  EXPECT_FALSE(AskRetryRead("in.bin"));
}

TEST(ErrorState, PrepareEngineResets) {
  ScopedFakeFrontend fe;
  SetErrorCode(3);
  ErrorState.NoRetryPrompt = true;
  PrepareEngine();
  EXPECT_EQ(ErrorState.ErrorCode, 0);
  EXPECT_TRUE(ErrorState.BreakStops);
  EXPECT_FALSE(ErrorState.NoRetryPrompt);
  // PrepareEngine also fills the CRC table, so an entry past the first is nonzero.
  EXPECT_NE(Crc32Table()[1], 0u);
}

TEST(Stop, BreakIgnoredBeforePrepareEngine) {
  ScopedFakeFrontend fe;
  Stop(255);  // BreakStops is false: returns without effect
  EXPECT_EQ(ErrorState.ErrorCode, 0);
  EXPECT_EQ(fe->finishCalls, 0);
}

TEST(CheckBreak, CancelIsNotNoticedInTheFirst100ms) {
  ScopedFakeFrontend fe;
  PrepareEngine();
  CheckBreak();  // takes the start tick
  RunState = CancelRequested;
  // The cancel comes within 100 ms of the start tick, so it is not acted on yet.
  CheckBreak();
  EXPECT_EQ(ErrorState.ErrorCode, 0);
}

#if GTEST_HAS_DEATH_TEST
TEST(StopDeathTest, ExitCodes) {
  // The exit code is the one passed, even when the rule keeps an earlier code.
  EXPECT_EXIT(
      {
        WithRecorder w;
        PrepareEngine();
        SetErrorCode(3);
        Stop(2);
      },
      ::testing::ExitedWithCode(2), "lines=0");
  EXPECT_EXIT(
      {
        WithRecorder w;
        PrepareEngine();
        ReportSeekError(nullptr, "a.bin");  // id 516: no text, no line
      },
      ::testing::ExitedWithCode(2), "lines=0");
  // The read error line is logged, and the process exits with 2.
  EXPECT_EXIT(
      {
        WithRecorder w;
        PrepareEngine();
        ReportReadError(nullptr, "a.bin");
      },
      ::testing::ExitedWithCode(2), "lines=1\\[Read error in the file a.bin\\]");
  // A write error exits with 5, and its line carries the disk-full hint.
  EXPECT_EXIT(
      {
        WithRecorder w;
        PrepareEngine();
        ReportWriteError(nullptr, "a.bin");
      },
      ::testing::ExitedWithCode(5), "Probably the disk is full");
  // The file name is left out of the close error line.
  EXPECT_EXIT(
      {
        WithRecorder w;
        PrepareEngine();
        ReportCloseError(nullptr, "ignored.txt");
      },
      ::testing::ExitedWithCode(2), "lines=1\\[File close error\\]");
  // A memory failure is logged even after a cancel.
  EXPECT_EXIT(
      {
        WithRecorder w;
        PrepareEngine();
        RunState = CancelRequested;
        ReportOpenError(nullptr, "dropped");
        ReportMemoryError();
      },
      ::testing::ExitedWithCode(8), "lines=1\\[Not enough memory\\]");
}

TEST(StopDeathTest, CheckBreakStopsAfter100ms) {
  // A cancel still pending after more than 100 ms stops the process with 255.
  EXPECT_EXIT(
      {
        WithRecorder w;
        PrepareEngine();
        CheckBreak();
        RunState = CancelRequested;
        SleepMs(150);
        CheckBreak();
      },
      ::testing::ExitedWithCode(255), "");
}

// Only the file still open when Stop runs is deleted. A file closed before it stays.
TEST(StopDeathTest, StopDeletesUnfinishedOutput) {
  std::string partial = TempName("qel_core_partial.out");
  std::string kept = TempName("qel_core_kept.out");
  DeleteByName(partial.c_str());
  DeleteByName(kept.c_str());
  EXPECT_EXIT(
      {
        WithRecorder w;
        PrepareEngine();
        DiskFile done;
        done.Create(kept.c_str());
        done.Write("ok", 2);
        done.Close();
        DiskFile out;
        out.Create(partial.c_str());
        out.Write("half", 4);
        Stop(3);
      },
      ::testing::ExitedWithCode(3), "");
  // These checks run in the parent after the child has exited.
  EXPECT_FALSE(FileExists(partial.c_str()));
  EXPECT_TRUE(FileExists(kept.c_str()));
  DeleteByName(kept.c_str());
}
#endif

namespace {
class WideRecorder : public FakeFrontend {
 public:
  std::vector<std::u16string> wideLines;
  // Keeps the UTF-16 text, then passes the line on so ErrorLines still fills.
  void LogErrorLineWide(const char* text, const char16_t* wideText) override {
    wideLines.push_back(wideText);
    FakeFrontend::LogErrorLineWide(text, wideText);
  }
};

// A translation the ANSI code page cannot hold, and one whose conversions
// would read arguments never passed.
bool TestTranslator(const char* english, char16_t* out, unsigned outSize) {
  const std::u16string text = std::string(english) == "Cannot open %s" ? u"\u05DC\u05D0 \u05E0\u05E4\u05EA\u05D7 %s"
                              : std::string(english) == "Cannot create %s" ? u"%s %s %n"
                                                                         : u"";
  // Any other text, or a translation that would not fit with its terminator, returns false so the
  // English format is used.
  if (text.empty() || text.size() >= outSize) return false;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return true;
}
}  // namespace

TEST(Report, MessagesReachTheFrontEndInUtf16) {
  WideRecorder rec;
  ResetEngineGlobalsForTest();
  SetFrontend(&rec);
  SetWideTextTranslator(TestTranslator);
  ReportOpenError(nullptr, "caf\xE9.txt");
  ReportCreateError(nullptr, "b.txt");
  SetWideTextTranslator(nullptr);
  SetFrontend(nullptr);
  ResetEngineGlobalsForTest();
  ASSERT_EQ(rec.wideLines.size(), 2u);
  // The narrow byte 0xE9 in the file name arrives as U+00E9 in the wide line.
  EXPECT_EQ(rec.wideLines[0], u"\u05DC\u05D0 \u05E0\u05E4\u05EA\u05D7 caf\u00E9.txt");
  EXPECT_EQ(rec.wideLines[1], u"Cannot create b.txt");  // the English format, not the bad one
  // The narrow line for front ends that show ANSI text is the English one.
  EXPECT_EQ(rec.ErrorLines()[0], "Cannot open caf\xE9.txt");
}

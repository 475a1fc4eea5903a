// What an extraction does when the system fails it: a full disk (with Retry
// and with Cancel), a failing read, close or seek, no file handles left, a
// folder that cannot be made. The backend of this test program is compiled
// with failures on demand (platform/fault_injection.h); each case counts the
// system calls of a clean run first, so that the failure falls where the case
// wants it whatever the engine's buffer sizes are.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>

#include "../archive/archive_test_util.h"
#include "../extract/packed_entries.h"
#include "../extract/extract_test_util.h"
#include "archive/extract_options.h"
#include "core/error_state.h"
#include "extract/extractor.h"
#include "platform/fault_injection.h"

namespace {

constexpr int kPoints = static_cast<int>(FaultPoint::Count);

struct FaultPlan {
  bool armed = false;
  int64_t calls[kPoints] = {};
  int64_t failAt[kPoints] = {};  // 0: never
  bool sticky[kPoints] = {};     // every call from failAt on fails
} gPlan;

void FailFrom(FaultPoint p, int64_t at, bool sticky) {
  gPlan.failAt[static_cast<int>(p)] = at;
  gPlan.sticky[static_cast<int>(p)] = sticky;
}

void Arm() {
  for (int64_t& c : gPlan.calls) c = 0;
  gPlan.armed = true;
}

void Disarm() { gPlan = FaultPlan(); }

}  // namespace

bool FaultInjected(FaultPoint point) {
  if (!gPlan.armed) return false;
  int i = static_cast<int>(point);
  int64_t n = ++gPlan.calls[i];
  int64_t at = gPlan.failAt[i];
  return at != 0 && (gPlan.sticky[i] ? n >= at : n == at);
}

namespace {

// Records how many calls of each kind had been made when an entry started,
// and shows the error lines of a run that Stop ends on the standard error,
// where the death tests look for them.
class FaultFrontend : public FakeFrontend {
 public:
  bool ShowStatus(const char* name, bool skipping) override {
    std::string n = name;
    for (int i = 0; i < kPoints; i++) startCalls[n][i] = gPlan.calls[i];
    return FakeFrontend::ShowStatus(name, skipping);
  }
  bool AskRetryWrite(const char* text, const char* caption) override {
    retryAsks++;
    std::fprintf(stderr, "asked: %s [%s]\n", text, caption);
    return retryAnswers-- > 0;
  }
  void FinishAfterStop() override {
    for (const Line& l : lines)
      if (l.error) std::fprintf(stderr, "error: %s\n", l.text.c_str());
    std::fflush(stderr);
  }
  int64_t StartCalls(const std::string& name, FaultPoint p) { return startCalls[name][static_cast<int>(p)]; }

  std::map<std::string, std::array<int64_t, kPoints>> startCalls;
  int retryAnswers = 0;  // Retry this many times, then Cancel
  int retryAsks = 0;
};

// The engine as the programs set it up: Stop ends the process.
int Extract(FaultFrontend& frontend, const std::string& archive) {
  ResetEngineGlobalsForTest();
  SetFrontend(&frontend);
  InitLeadByteTable();
  PrepareEngine();
  ExtractOptions options;
  options.CommandLetter = 'X';
  options.FileMasks.AddString("*");
  options.ArchiveNames.AddString(archive.c_str());
  Arm();
  RunExtraction(options);
  gPlan.armed = false;
  SetFrontend(nullptr);
  return ErrorState.ErrorCode;
}

std::string Content(const std::string& name) {
  std::string data;
  return ReadWholeFile(NativePath(name), data) ? data : "<absent>";
}

// Two megabytes, enough for several reads and writes of the data channel.
std::string LargeData() { return PackableData(2u << 20, 99); }

class FileFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { Disarm(); }
  void TearDown() override { Disarm(); }

  // small.txt, the large file (stored or packed), after.txt.
  std::string MakeArchive(bool packed) {
    EntryDesc large = packed ? PackedFile("large.bin", large_) : StoredFile("large.bin", large_);
    return files_.Write("f.qel", Archive({EntryBlock(StoredFile("small.txt", "kept")), EntryBlock(large),
                                          EntryBlock(StoredFile("after.txt", "after")), EndBlock()}));
  }
  // A clean run of the archive into a folder of its own: the call counts at
  // each entry's start.
  FaultFrontend Survey(const std::string& archive) {
    Disarm();
    FaultFrontend survey;
    {
      ScratchFolder clean("faults_survey");
      EXPECT_EQ(Extract(survey, archive), 0) << survey.AllText();
      for (int i = 0; i < kPoints; i++) survey.startCalls["<end>"][i] = gPlan.calls[i];
      EXPECT_EQ(Content("large.bin"), large_);
    }
    Disarm();
    return survey;
  }

  const std::string large_ = LargeData();
  TempFiles files_;
};

#if GTEST_HAS_DEATH_TEST
using FileFaultsDeathTest = FileFaultsTest;

TEST_F(FileFaultsDeathTest, FullDiskAnsweredWithCancelEndsTheRunAndRemovesThePartialFile) {
  for (bool packed : {false, true}) {
    std::string archive = MakeArchive(packed);
    FaultFrontend survey = Survey(archive);
    ScratchFolder folder("faults_full", false);  // the same one in a re-started child
    // The first write into the large file takes half its block: part of the
    // file is on the disk.
    FailFrom(FaultPoint::Write, survey.StartCalls("large.bin", FaultPoint::Write) + 1, true);
    EXPECT_EXIT(
        {
          FaultFrontend f;
          Extract(f, archive);
        },
        ::testing::ExitedWithCode(ExitWriteError),
        "asked: Write error in the file .*large.bin. Probably the disk is full \\[Error\\]\n"
        "error: Write error in the file .*large.bin. Probably the disk is full")
        << packed;
    EXPECT_EQ(Content("small.txt"), "kept");
    EXPECT_FALSE(fs::exists("large.bin")) << packed;
    EXPECT_FALSE(fs::exists("after.txt"));
  }
}

TEST_F(FileFaultsDeathTest, FailedReadCloseOrSeekEndsTheRunWithItsMessageAndNoPartialFile) {
  std::string archive = MakeArchive(false);
  FaultFrontend survey = Survey(archive);
  struct Case {
    FaultPoint point;
    int64_t at;  // the failing call
    const char* stderrPattern;
  } cases[] = {
      // A few reads into the large file's data.
      {FaultPoint::Read, survey.StartCalls("large.bin", FaultPoint::Read) + 3,
       "error: Read error in the file .*f.qel"},
      // The last close before after.txt is the large file's own.
      {FaultPoint::Close, survey.StartCalls("after.txt", FaultPoint::Close), "error: File close error"},
#ifndef _WIN32
      // The last seek of a clean run, wherever it falls (positions the file
      // object knows are not asked for); the seek error has no text. On
      // Windows that last seek is the one that ends a preallocation, whose
      // failure is harmless and ignored on purpose, so the case is run here.
      {FaultPoint::Seek, survey.StartCalls("<end>", FaultPoint::Seek), "^$"},
#endif
  };
  for (const Case& c : cases) {
    ScratchFolder folder("faults_rcs", false);
    Disarm();
    FailFrom(c.point, c.at, true);
    EXPECT_EXIT(
        {
          FaultFrontend f;
          Extract(f, archive);
        },
        ::testing::ExitedWithCode(ExitFatal), c.stderrPattern)
        << static_cast<int>(c.point);
    // Whatever was made before the failure is whole; nothing else remains.
    if (c.point == FaultPoint::Seek) {
      EXPECT_TRUE(!fs::exists("small.txt") || Content("small.txt") == "kept");
      EXPECT_TRUE(!fs::exists("large.bin") || Content("large.bin") == large_);
      EXPECT_TRUE(!fs::exists("after.txt") || Content("after.txt") == "after");
    } else {
      EXPECT_EQ(Content("small.txt"), "kept");
      EXPECT_FALSE(fs::exists("large.bin")) << static_cast<int>(c.point);
      EXPECT_FALSE(fs::exists("after.txt"));
    }
  }
}
#endif

TEST_F(FileFaultsTest, FullDiskAnsweredWithRetryWritesTheWholeFile) {
  for (bool packed : {false, true}) {
    std::string archive = MakeArchive(packed);
    FaultFrontend survey = Survey(archive);
    ScratchFolder folder("faults_retry");
    // One write takes half its block and fails; the retry writes the block
    // again from its start.
    FailFrom(FaultPoint::Write, survey.StartCalls("large.bin", FaultPoint::Write) + 1, false);
    FaultFrontend f;
    f.retryAnswers = 1;
    EXPECT_EQ(Extract(f, archive), 0) << f.AllText();
    EXPECT_EQ(f.retryAsks, 1);
    EXPECT_TRUE(Content("large.bin") == large_) << packed;
    EXPECT_EQ(Content("after.txt"), "after");
  }
}

TEST_F(FileFaultsTest, NoHandlesLeftReportsEachFileThatCannotBeCreated) {
  std::string archive = MakeArchive(false);
  ScratchFolder folder("faults_handles");
  // Every file from the second on: the system has no handles left.
  FailFrom(FaultPoint::Create, 2, true);
  FaultFrontend f;
  EXPECT_EQ(Extract(f, archive), ExitCreateError) << f.AllText();
  EXPECT_EQ(f.ErrorLines(), (std::vector<std::string>{"Cannot create large.bin", "Cannot create after.txt"}));
  EXPECT_EQ(Content("small.txt"), "kept");
  EXPECT_FALSE(fs::exists("large.bin"));
  EXPECT_FALSE(fs::exists("after.txt"));
}

TEST_F(FileFaultsTest, AFolderThatCannotBeMadeIsReportedAndItsFilesAreNotCreated) {
  EntryDesc dir = StoredFile("docs", "");
  dir.flags = FileDirectoryBits;
  dir.attributes = 0x10;
  std::string archive = files_.Write(
      "d.qel", Archive({EntryBlock(dir), EntryBlock(StoredFile("docs\\a.txt", "in docs")),
                        EntryBlock(StoredFile("top.txt", "top")), EndBlock()}));
  ScratchFolder folder("faults_folder");
  FailFrom(FaultPoint::MakeFolder, 1, true);
  FaultFrontend f;
  EXPECT_EQ(Extract(f, archive), ExitCreateError) << f.AllText();
  std::vector<std::string> errors = f.ErrorLines();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "Cannot create folder docs");
  for (size_t i = 1; i < errors.size(); i++) EXPECT_EQ(errors[i].rfind("Cannot create docs", 0), 0u) << errors[i];
  EXPECT_FALSE(fs::exists("docs"));
  EXPECT_EQ(Content("top.txt"), "top");
}

}  // namespace

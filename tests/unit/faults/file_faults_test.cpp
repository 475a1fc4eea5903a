// What an extraction does when the system fails it: a full disk (with Retry
// and with Cancel), a failing read, close or seek, no file handles left, a
// folder that cannot be made. The backend of this test program is compiled
// with failures on demand (platform/fault_injection.h); each case counts the
// system calls of a clean run first, so that the failure falls where the case
// wants it whatever the engine's buffer sizes are.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "../archive/archive_test_util.h"
#include "../extract/packed_entries.h"
#include "../extract/extract_test_util.h"
#include "archive/extract_options.h"
#include "core/error_state.h"
#include "extract/extractor.h"
#include "pack/pack_job.h"
#include "platform/fault_injection.h"
#include "../pack/generated_files.h"

namespace {

constexpr int kPoints = static_cast<int>(FaultPoint::Count);

struct FaultPlan {
  bool armed = false;
  int64_t calls[kPoints] = {};
  int64_t failAt[kPoints] = {};  // 0: never
  bool sticky[kPoints] = {};     // every call from failAt on fails
} gPlan;

int64_t Calls(FaultPoint p) { return gPlan.calls[static_cast<int>(p)]; }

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


// Packing with a second thread reads files ahead of their turn and packs
// them while the writer is busy with the ones before; a failure on the way
// must still come out as it does on one thread: the same messages, the same
// exit code, the same archive or none at all.
class PackLines : public PackReporter {
 public:
  void Progress(const std::string& line) override { lines.push_back(line); }
  // The temporary name the archive is written under has a random part.
  void Error(const std::string& line) override {
    lines.push_back("error: " + std::regex_replace(line, std::regex("\\.[0-9a-f]{8}\\.tmp"), ".tmp"));
  }
  void Warning(const std::string& line) override { lines.push_back("warning: " + line); }
  std::vector<std::string> lines;
};

struct PackRun {
  int code = -1;
  std::vector<std::string> lines;
  std::string archive = "<absent>";
  std::set<std::string> folder;  // what the run left beside its inputs
};

// Fails the call `at` of that kind (0: none), and from there on if `sticky`;
// the counts of the calls stay in gPlan.
PackRun PackWithFault(const std::vector<std::string>& switches, FaultPoint point, int64_t at, bool sticky) {
  PackOptions options;
  options.ArchiveName = u"out.qel";
  options.Paths = {u"in"};
  options.Method = 4;
  for (const std::string& s : switches) {
    if (s == "-s") options.Solid = true;
    if (s.rfind("-mt", 0) == 0) options.Threads = std::stoi(s.substr(3));
    if (s.rfind("-m", 0) == 0 && s.size() == 3) options.Method = s[2] - '0';
  }
  PackLines reporter;
  PackRun run;
  ResetEngineGlobalsForTest();
  Disarm();
  if (at != 0) FailFrom(point, at, sticky);
  Arm();
  run.code = RunPacking(options, reporter);
  gPlan.armed = false;
  run.lines = reporter.lines;
  if (fs::exists("out.qel")) run.archive = Content("out.qel");
  for (auto& e : fs::directory_iterator(".")) run.folder.insert(e.path().filename().u8string());
  return run;
}

TEST_F(FileFaultsTest, PackingFailuresComeOutAsOnOneThread) {
  ScratchFolder folder("faults_pack");
  fs::create_directories("in/doc");
  fs::create_directories("in/bin");
  auto write = [](const std::string& name, const gen::Bytes& b) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  };
  for (uint32_t i = 0; i < 5; ++i) write("in/doc/part" + std::to_string(i) + ".txt", gen::Prose(12000 + 3000 * i, i));
  for (uint32_t i = 0; i < 4; ++i) write("in/bin/lib" + std::to_string(i) + ".dll", gen::Dll(i, 20000));
  // A clean run counts the writes.
  ASSERT_EQ(PackWithFault({"-mt1"}, FaultPoint::Read, 0, false).code, 0);
  const int64_t writes = Calls(FaultPoint::Write);
  fs::remove("out.qel");
  ASSERT_GT(writes, 4);

  struct Case {
    FaultPoint point;
    int64_t at;
    bool sticky;
    int code;
  } cases[] = {
      // An input halfway cannot be read (each takes two reads, the last
      // finding the end): passed over, the rest written.
      {FaultPoint::Read, 11, false, ExitWarning},
      // The disk fails halfway: nothing of the archive stays.
      {FaultPoint::Write, writes / 2, true, ExitWriteError},
  };
  for (const Case& c : cases) {
    for (const char* solid : {"", "-s"}) {
      const PackRun one = PackWithFault({"-mt1", solid}, c.point, c.at, c.sticky);
      fs::remove("out.qel");
      EXPECT_EQ(one.code, c.code) << solid;
      ASSERT_FALSE(one.lines.empty());
      for (const char* threads : {"-mt2", "-mt16"}) {
        const PackRun more = PackWithFault({threads, solid}, c.point, c.at, c.sticky);
        fs::remove("out.qel");
        EXPECT_EQ(more.code, one.code) << threads << solid;
        EXPECT_EQ(more.lines, one.lines) << threads << solid;
        EXPECT_TRUE(more.archive == one.archive) << threads << solid;
        EXPECT_EQ(more.folder, one.folder) << threads << solid;
      }
      if (c.point == FaultPoint::Write) {
        EXPECT_EQ(one.archive, "<absent>");
        EXPECT_EQ(one.folder, (std::set<std::string>{"in"}));
      } else {
        EXPECT_EQ(std::count_if(one.lines.begin(), one.lines.end(),
                                [](const std::string& l) { return l.find("; skipped") != std::string::npos; }),
                  1);
      }
    }
  }
}

}  // namespace

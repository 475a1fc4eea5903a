// Cancel as the shipped engine takes it: Stop ends the process with exit code
// 255, after deleting the file it was writing. The other engine tests keep
// Stop from ending the run; these let it, in a child process.
#include <gtest/gtest.h>

#include "../archive/archive_test_util.h"
#include "packed_entries.h"
#include "archive/extract_options.h"
#include "core/error_state.h"
#include "extract/extractor.h"
#include "extract_test_util.h"
#include "platform/system.h"

#if GTEST_HAS_DEATH_TEST
namespace {

// Cancel comes the way the Cancel button sends it: through the message pump,
// while the file is being written. Each read of packed data takes a little
// time, more for a larger one (stored data is read in larger pieces), so that
// the engine's first break checks (which wait 100 ms) fall inside the file.
class CancellingFrontend : public FakeFrontend {
 public:
  void ShowProgress(int64_t, int64_t packedPosition, int64_t, uint64_t written) override {
    written_ = written;
    const int64_t read = packedPosition > position_ ? packedPosition - position_ : 0;
    position_ = packedPosition;
    SleepMs(2 + static_cast<uint32_t>(read < (1 << 20) ? read >> 14 : 64));
  }
  // Not before the large file is under way: on a slow start the first break
  // check can fall inside the small file before it.
  void PumpOneMessage() override {
    if (written_ >= 65536) RunState = CancelRequested;
  }

 private:
  uint64_t written_ = 0;
  int64_t position_ = 0;
};

// Extracts the archive with the engine set up as the programs set it up.
template <typename Frontend>
void ExtractAsShipped(const std::string& archive, const std::vector<std::string>& replaces = {}) {
  ResetEngineGlobalsForTest();
  Frontend frontend;
  frontend.replaces = replaces;
  SetFrontend(&frontend);
  InitLeadByteTable();
  PrepareEngine();
  ExtractOptions options;
  options.CommandLetter = 'X';
  options.FileMasks.AddString("*");
  options.ArchiveNames.AddString(archive.c_str());
  RunExtraction(options);
}

std::string Content(const std::string& name) {
  std::string data;
  return ReadWholeFile(NativePath(name), data) ? data : "<absent>";
}

// Five megabytes that pack to about three quarters: larger than the
// decoder's window, so part of the file is on disk when Cancel comes.
std::string LargeData() { return PackableData(5u << 20, 12345); }

TEST(CancelAsShippedDeathTest, CancelAtTheReplaceQuestion) {
  TempFiles files;
  ScratchFolder folder("cancel_replace", false);
  WriteWholeFile("two.txt", "old");
  std::string archive =
      files.Write("c.qel", Archive({EntryBlock(StoredFile("one.txt", "first")), EntryBlock(StoredFile("two.txt", "new")),
                                    EntryBlock(StoredFile("three.txt", "never"))}));
  EXPECT_EXIT(ExtractAsShipped<FakeFrontend>(archive, {"C"}), ::testing::ExitedWithCode(ExitCancelled), "");
  EXPECT_EQ(Content("one.txt"), "first");
  EXPECT_EQ(Content("two.txt"), "old");
  EXPECT_EQ(Content("three.txt"), "<absent>");
}

TEST(CancelAsShippedDeathTest, CancelDuringALargeFile) {
  const std::string large = LargeData();
  struct Case {
    const char* what;
    EntryDesc entry;
  } cases[] = {
      {"stored", StoredFile("large.bin", large)},
      {"packed", PackedFile("large.bin", large)},
  };
  for (const Case& c : cases) {
    TempFiles files;
    ScratchFolder folder(std::string("cancel_large_") + c.what, false);
    std::string archive = files.Write("c.qel", Archive({EntryBlock(StoredFile("small.txt", "kept")), EntryBlock(c.entry)}));
    EXPECT_EXIT(ExtractAsShipped<CancellingFrontend>(archive), ::testing::ExitedWithCode(ExitCancelled), "") << c.what;
    EXPECT_EQ(Content("small.txt"), "kept") << c.what;
    EXPECT_FALSE(fs::exists("large.bin")) << c.what;
  }
}

}  // namespace
#endif

// Multi-volume archives made by our writer: split entries, missing and
// misnamed volumes, and the packed-data check of a part.
#include <gtest/gtest.h>

#include "../archive/archive_test_util.h"
#include "archive/extract_options.h"
#include "extract/extractor.h"
#include "extract_test_util.h"
#include "pack/archive_writer.h"

namespace {

// Deterministic pseudo-random bytes: a 32-bit linear congruential step, wrapping modulo 2^32,
// keeps the top byte of the state for each character. The same n always gives the same content, so
// expected data can be rebuilt.
std::string Pattern(size_t n) {
  std::string s(n, 0);
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Stored files spread over volumes of `volumeSize` bytes.
std::vector<ByteVec> MakeVolumes(const std::vector<std::pair<std::string, std::string>>& entries, uint64_t volumeSize,
                                 bool numbered) {
  // Builds the archive in memory; each volume the writer closes ends up as one entry of
  // out.Volumes, in order.
  MemoryArchiveOutput out;
  ArchiveSettings settings;
  settings.VolumeSize = volumeSize;
  settings.NumberedVolumes = numbered;
  ArchiveWriter writer(out, settings);
  EXPECT_TRUE(writer.Begin()) << writer.Error();
  for (const auto& e : entries) {
    EntryHeaderFields f;
    f.NameField.assign(e.first.begin(), e.first.end());
    const uint8_t* data = reinterpret_cast<const uint8_t*>(e.second.data());
    // The CRC-32 of the data, starting from all ones and inverting the result at the end.
    f.DataCrc = ~Crc32Update(0xFFFFFFFFu, data, e.second.size());
    f.UnpackedSize = e.second.size();
    // A year offset, a month and a day in the DOS date bits; the time-of-day bits are zero.
    f.DosTime = (44u << 25) | (3u << 21) | (15u << 16);
    f.Attributes = 0x20;
    EXPECT_TRUE(writer.AddEntry(f, data, e.second.size())) << writer.Error();
  }
  EXPECT_TRUE(writer.Finish()) << writer.Error();
  std::vector<ByteVec> volumes;
  for (const auto& v : out.Volumes) volumes.emplace_back(v.begin(), v.end());
  return volumes;
}

class VolumeExtractionTest : public ::testing::Test {
 protected:
  // Extracts every name (mask "*") starting from the given first volume, and returns the global
  // error code of the run.
  int Run(const std::string& first) {
    ExtractOptions options;
    options.FileMasks.AddString("*");
    options.ArchiveNames.AddString(files_.PathOf(first).c_str());
    RunExtraction(options);
    return ErrorState.ErrorCode;
  }
  std::vector<std::pair<int, std::string>> Log() {
    std::vector<std::pair<int, std::string>> out;
    // The logged messages as (id, argument) pairs, in the order they were logged.
    for (const LoggedMessage& m : ParseLoggedLines(engine_.get())) out.emplace_back(m.id, m.argument);
    return out;
  }
  EngineScope engine_;
  TempFiles files_;
  ScratchFolder folder_{"volumes"};
};

using LogList = std::vector<std::pair<int, std::string>>;

// At 5000 bytes this exceeds the 2000-byte volume size, so big.bin has to be split over several
// volumes.
const std::string kBig = Pattern(5000);

TEST_F(VolumeExtractionTest, SplitFileAcrossNumberedVolumes) {
  std::vector<ByteVec> v = MakeVolumes({{"small.txt", "tiny"}, {"big.bin", kBig}, {"tail.txt", "end"}}, 2000, true);
  ASSERT_GE(v.size(), 3u);
  // The first volume is named set.part1.exe and the rest set.part2.qel, set.part3.qel and so on.
  for (size_t i = 0; i < v.size(); i++) files_.Write("set.part" + std::to_string(i + 1) + (i ? ".qel" : ".exe"), v[i]);
  EXPECT_EQ(Run("set.part1.exe"), 0) << engine_->AllText();
  std::string data;
  ASSERT_TRUE(ReadWholeFile("big.bin", data));
  EXPECT_TRUE(data == kBig);
  ASSERT_TRUE(ReadWholeFile("tail.txt", data));
  EXPECT_EQ(data, "end");
  LogList log = Log();
  ASSERT_GE(log.size(), 4u);
  // Id 101 appears once for each file started; the switch to the next volume is logged as 121 with
  // that volume's name.
  EXPECT_EQ(log[0], (std::pair<int, std::string>{101, "small.txt"}));
  EXPECT_EQ(log[1], (std::pair<int, std::string>{101, "big.bin"}));
  EXPECT_EQ(log[2], (std::pair<int, std::string>{121, "set.part2.qel"}));
  EXPECT_TRUE(engine_->ErrorLines().empty()) << engine_->AllText();
  // Every volume is found by its name, so the user is never asked.
  EXPECT_EQ(engine_->volumeAsks, 0);
}

// Only the first volume exists. The single prompt gets no answer, the run ends with a data error,
// and no partial big.bin is left behind.
TEST_F(VolumeExtractionTest, MissingVolumeInTheMiddleOfAFile) {
  std::vector<ByteVec> v = MakeVolumes({{"big.bin", kBig}}, 2000, false);
  ASSERT_GE(v.size(), 2u);
  files_.Write("set.exe", v[0]);
  EXPECT_EQ(Run("set.exe"), ExitDataError);
  EXPECT_FALSE(fs::exists("big.bin"));
  EXPECT_EQ(Log(), (LogList{{101, "big.bin"}, {119, ""}, {113, "big.bin"}}));
  EXPECT_EQ(engine_->volumeAsks, 1);  // cancelled
}

// The archive is written by hand, with an end block that announces a next volume which does not
// exist.
TEST_F(VolumeExtractionTest, MissingVolumeAtAnEndBlock) {
  // The first volume ends right after a whole file: the switch happens at its end block.
  files_.Write("set.part1.qel", Archive({EntryBlock(StoredFile("a.txt", "whole")), EndBlock(EndNextVolume)},
                                        MainIsVolume | MainNumberedVolumes));
  // a.txt is already whole, so the missing volume only lowers the result to a warning, logged last
  // as 119.
  EXPECT_EQ(Run("set.part1.qel"), ExitWarning);
  EXPECT_TRUE(fs::exists("a.txt"));
  LogList log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), (std::pair<int, std::string>{119, ""}));
}

TEST_F(VolumeExtractionTest, SecondCandidateAndNameFromThePrompt) {
  std::vector<ByteVec> v = MakeVolumes({{"big.bin", kBig}}, 2000, true);
  ASSERT_GE(v.size(), 3u);
  files_.Write("set.part1.qel", v[0]);
  files_.Write("set.part1.q00", v[1]);  // named in the other style: found without a question
  files_.Write("elsewhere.vol", v[2]);  // only the user knows this one
  for (size_t i = 3; i < v.size(); i++) files_.Write("set.part" + std::to_string(i + 1) + ".qel", v[i]);
  // This queued answer to the prompt leads to the third volume. Because volumeAsks is 1, the .q00
  // candidate must have been found without a prompt.
  engine_->nextVolumes = {files_.PathOf("elsewhere.vol")};
  EXPECT_EQ(Run("set.part1.qel"), 0) << engine_->AllText();
  std::string data;
  ASSERT_TRUE(ReadWholeFile("big.bin", data));
  EXPECT_TRUE(data == kBig);
  EXPECT_EQ(engine_->volumeAsks, 1);
}

TEST_F(VolumeExtractionTest, DamagedPartIsReportedBeforeTheSwitch) {
  std::vector<ByteVec> v = MakeVolumes({{"big.bin", kBig}}, 2000, false);
  ASSERT_GE(v.size(), 2u);
  // Flips one byte of the first volume, 40 bytes before its end.
  v[0][v[0].size() - 40] ^= 0xFF;  // inside the packed data of the first part
  files_.Write("set.qel", v[0]);
  // Later volumes are named set.q00, set.q01 and so on: i = 1 gives set.q00 and i = 2 gives
  // set.q01.
  for (size_t i = 1; i < v.size(); i++) files_.Write("set.q0" + std::to_string(i - 1), v[i]);
  EXPECT_EQ(Run("set.qel"), ExitDataError);
  LogList log = Log();
  ASSERT_GE(log.size(), 3u);
  // The damage is reported as 114 right after big.bin starts, before the switch; the final entry
  // is 113.
  EXPECT_EQ(log[1], (std::pair<int, std::string>{114, "big.bin"}));
  EXPECT_EQ(log.back(), (std::pair<int, std::string>{113, "big.bin"}));
  EXPECT_FALSE(fs::exists("big.bin"));
}

// EXPECT_EXIT runs the block in a child process. The second volume is 3000 'T' bytes instead of
// archive data, and the child must exit with ExitFatal.
TEST(VolumeNotAnArchiveTest, EndsWithFatalError) {
  EXPECT_EXIT(
      {
        EngineScope engine;
        TempFiles files;
        ScratchFolder folder("badvolume");
        std::vector<ByteVec> v = MakeVolumes({{"big.bin", kBig}}, 2000, false);
        files.Write("set.qel", v[0]);
        files.Write("set.q00", ByteVec(3000, 'T'));
        ExtractOptions options;
        options.ArchiveNames.AddString(files.PathOf("set.qel").c_str());
        RunExtraction(options);
      },
      ::testing::ExitedWithCode(ExitFatal), "");
}

}  // namespace

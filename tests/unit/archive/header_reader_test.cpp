/*
 * Tests how the archive reader parses hand-built block headers: file fields and names, UTF-8 and
 * compact wide names, extended times, damaged and short headers, cut data, unknown blocks and the
 * service search. Each test writes its bytes to a temporary file and opens it. DetectArchive then
 * checks the marker and main header and leaves the reader at the first block. ReadBlock parses one
 * header and returns nonzero, or 0 at the end or when a header is refused. SkipBlock moves past
 * the block and its data. Results are checked through the fake frontend's logged lines and
 * ErrorState.ErrorCode.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/name_decoder.h"
#include "archive_test_util.h"

namespace {

class HeaderReaderTest : public ::testing::Test {
 protected:
  // Opens `bytes` as an archive file, positioned after the main header.
  ArchiveReader& Open(const ByteVec& bytes, bool expectArchive = true) {
    // EXPECT rather than ASSERT is used here, so a failed open or detection is recorded but the
    // reader is still returned to the test.
    path_ = files_.Write("a.qel", bytes);
    EXPECT_TRUE(reader_.Open(path_.c_str()));
    EXPECT_EQ(reader_.DetectArchive(true), expectArchive);
    return reader_;
  }
  EngineScope engine_;
  TempFiles files_;
  std::string path_;
  ArchiveReader reader_;
};

TEST_F(HeaderReaderTest, ReadsFileHeaderFieldsAndData) {
  EntryDesc e = StoredFile("dir/sub\\a.txt", "hello");
  e.unpackedSize = 0xFFFFFFFFu;  // without large sizes: "bigger than any file"
  ArchiveReader& r = Open(Archive({EntryBlock(e), EndBlock()}));
  const int64_t start = r.Tell();
  size_t n = r.ReadBlock();
  ASSERT_GT(n, 0u);
  EXPECT_EQ(r.LastKind, BlockFile);
  EXPECT_EQ(r.ComputedCheck, r.FileHead.CheckValue);
  // Slashes in the stored name come back as backslashes, and the backslash already there is kept.
  EXPECT_STREQ(r.FileHead.Name, "dir\\sub\\a.txt");
  // Without FileUnicodeName, the wide name stays empty.
  EXPECT_EQ(r.FileHead.WideName[0], 0);
  EXPECT_EQ(r.FileHead.PackedSize, 5u);
  // Without large sizes, an unpacked size of 0xFFFFFFFF is read as 0x7FFFFFFF in the high word and
  // 0 in the low word.
  EXPECT_EQ(r.FileHead.UnpackedSize, 0x7FFFFFFFull << 32);
  EXPECT_EQ(r.BlockStart, start);
  // The 7-byte block head plus 25 bytes of fixed file fields make 32. The name "dir/sub\a.txt"
  // adds 13 bytes and the data adds 5.
  EXPECT_EQ(r.BlockEnd, start + 32 + 13 + 5);
  EXPECT_EQ(r.Tell(), r.BlockEnd - 5);  // at the data
  // The default DOS time has a year field of 44 and a seconds field of 15, giving 1980 + 44 = 2024
  // and 15 × 2 = 30.
  EXPECT_EQ(r.FileHead.ModifiedTime.Year, 2024u);
  EXPECT_EQ(r.FileHead.ModifiedTime.Second, 30u);
  EXPECT_FALSE(r.HeaderDamaged);
  r.SkipBlock();
  EXPECT_GT(r.ReadBlock(), 0u);
  EXPECT_EQ(r.LastKind, BlockEndArchive);
  r.SkipBlock();
  EXPECT_EQ(r.ReadBlock(), 0u);  // the normal end: no message
  EXPECT_TRUE(engine_->lines.empty()) << engine_->AllText();
  EXPECT_EQ(ErrorState.ErrorCode, 0);
}

TEST_F(HeaderReaderTest, Utf8AndCompactNames) {
  EntryDesc utf8 = StoredFile("", "x");
  utf8.flags = FileUnicodeName;
  utf8.name = {0xD0, 0x96, '.', 't', 'x', 't'};  // "Ж.txt", no zero byte: UTF-8
  EntryDesc compact = StoredFile("", "y");
  compact.flags = FileUnicodeName;
  // Narrow "AB!", zero, then: high byte 0, flags 0xC0 (op 3), L 0x81, correction 0x10.
  compact.name = {'A', 'B', '!', 0, 0x00, 0xC0, 0x81, 0x10};
  ArchiveReader& r = Open(Archive({EntryBlock(utf8), EntryBlock(compact), EndBlock()}));

  ASSERT_GT(r.ReadBlock(), 0u);
  // The bytes 0xD0 0x96 decode to U+0416, so six name bytes give five characters.
  EXPECT_EQ(r.FileHead.WideName[0], 0x416);
  EXPECT_EQ(r.FileHead.WideName[1], '.');
  EXPECT_EQ(std::char_traits<WideChar>::length(r.FileHead.WideName), 5u);
  EXPECT_TRUE(r.FileHead.BlockFlags & FileUnicodeName);
  r.SkipBlock();

  ASSERT_GT(r.ReadBlock(), 0u);
  EXPECT_STREQ(r.FileHead.Name, "AB!");
  // The three results are 'A', 'B' and '!' from the narrow name, each raised by the correction
  // 0x10.
  const WideChar expected[] = {0x51, 0x52, 0x31, 0};
  EXPECT_EQ(std::u16string(r.FileHead.WideName), std::u16string(expected));
}

// The narrow name supplies the bytes that op 3 copies, and out has room for 1024 characters.
TEST(CompactNameTest, DecodesTheOperations) {
  uint8_t narrow[4096] = {'A', 'B', '!'};
  WideChar out[1024];
  const uint8_t plain[] = {0x00, 0x00, 'a', 'b', 'c', 'd'};
  // A flags byte of 0 selects op 0 four times. Each op 0 takes one byte as a character, so the
  // four letters come back and the count is 4.
  EXPECT_EQ(DecodeCompactName(narrow, plain, sizeof plain, out, 1024), 4u);
  EXPECT_EQ(std::u16string(out), u"abcd");

  // op 1 (high byte), op 2 (two bytes), op 3 without correction (copies narrow).
  const uint8_t mixed[] = {0x04, 0x6C, 0x16, 0x34, 0x12, 0x00};
  // After the high byte 0x04, the flags 0x6C read two bits at a time from the top as ops 1, 2, 3
  // and 0. 0x16 joins 0x04 into 0x0416, 0x34 0x12 form 0x1234 low byte first, and 0x00 starts an
  // op 3 run.
  EXPECT_EQ(DecodeCompactName(narrow, mixed, sizeof mixed, out, 1024), 4u);
  EXPECT_EQ(out[0], 0x0416);
  EXPECT_EQ(out[1], 0x1234);
  EXPECT_EQ(out[2], u'!');  // op 3 copies the narrow bytes at the same positions
  EXPECT_EQ(out[3], 0);

  // Operands cut off by the end of the field read as zero, never beyond it.
  uint8_t cut[3] = {0x00, 0x80, 0x41};  // op 2 with one of its two bytes
  EXPECT_EQ(DecodeCompactName(narrow, cut, sizeof cut, out, 1024), 1u);
  EXPECT_EQ(out[0], 0x41);

  // The destination limit is kept and the result terminated.
  const uint8_t longRun[] = {0x00, 0xC0, 0x7F};
  WideChar small[4];
  // The run asks for more characters than the four-slot buffer holds. Three are written and the
  // fourth slot gets the terminator.
  EXPECT_EQ(DecodeCompactName(narrow, longRun, sizeof longRun, small, 4), 3u);
  EXPECT_EQ(small[3], 0);
}

TEST_F(HeaderReaderTest, ExtendedTimes) {
  struct TimeCase {
    ByteVec record;
    uint32_t second;
    uint32_t subSecond;
  } cases[] = {
      {{0x00, 0xF0, 0x00, 0x00, 0x01}, 31, 0x010000},  // three bytes, +1 s
      {{0x00, 0xD0, 0x01}, 31, 0x010000},              // one byte, +1 s
      {{0x00, 0x80}, 30, 0},                           // present, no precision
      {{0x00, 0xA0, 0x34, 0x12}, 30, 0x123400},        // two bytes
  };
  // Each record follows the name of its own entry, so one archive holds every case and they are
  // read back in order.
  std::vector<ByteVec> blocks;
  for (const TimeCase& c : cases) {
    EntryDesc e = StoredFile("t", "z");
    e.flags = FileExtendedTime;
    e.afterName = c.record;
    blocks.push_back(EntryBlock(e));
  }
  // Creation time with its own DOS date-time.
  EntryDesc created = StoredFile("c", "z");
  created.flags = FileExtendedTime;
  created.afterName = {0x00, 0x88};
  // A year field of 40 gives 2020, and a month field of 1 gives January.
  Put32(created.afterName, (40u << 25) | (1u << 21) | (2u << 16));
  blocks.push_back(EntryBlock(created));
  ArchiveReader& r = Open(Archive(blocks));
  for (const TimeCase& c : cases) {
    ASSERT_GT(r.ReadBlock(), 0u);
    EXPECT_EQ(r.FileHead.ModifiedTime.Second, c.second);
    EXPECT_EQ(r.FileHead.ModifiedTime.SubSecond, c.subSecond);
    // Records that only touch the modification time leave the creation time unset.
    EXPECT_FALSE(r.FileHead.CreatedTime.IsSet());
    r.SkipBlock();
  }
  ASSERT_GT(r.ReadBlock(), 0u);
  EXPECT_EQ(r.FileHead.CreatedTime.Year, 2020u);
  EXPECT_EQ(r.FileHead.CreatedTime.Month, 1u);
  EXPECT_FALSE(r.HeaderDamaged);
}

TEST_F(HeaderReaderTest, DamagedFileAndServiceHeadersAreStillReturned) {
  EntryDesc file = StoredFile("bad.txt", "data");
  // A check value that differs from the computed one marks the header damaged, but the block is
  // still returned and only a warning code is set.
  file.check = 0x1234;
  EntryDesc service = StoredFile("CMT", "comment");
  service.kind = 0x7A;
  service.check = 0x4321;
  // A good file first: the comment scan of the detection stops at it.
  ArchiveReader& r = Open(Archive({EntryBlock(StoredFile("ok", "1")), EntryBlock(file), EntryBlock(service)}));
  ASSERT_GT(r.ReadBlock(), 0u);
  r.SkipBlock();
  ASSERT_GT(r.ReadBlock(), 0u);
  EXPECT_EQ(r.LastKind, BlockFile);
  EXPECT_TRUE(r.HeaderDamaged);
  EXPECT_EQ(ErrorState.ErrorCode, ExitWarning);
  r.SkipBlock();
  ASSERT_GT(r.ReadBlock(), 0u);
  EXPECT_STREQ(r.ServiceHead.Name, "CMT- ???");
  ASSERT_EQ(engine_->ErrorLines().size(), 2u);
  EXPECT_EQ(engine_->ErrorLines()[0], "The file \"bad.txt\" header is corrupt");
  EXPECT_EQ(engine_->ErrorLines()[1], "The file \"CMT- ???\" header is corrupt");
}

TEST_F(HeaderReaderTest, HeadersTooShortAreRefused) {
  struct ShortCase {
    const char* what;
    ByteVec block;
  };
  EntryDesc shortFile = StoredFile("name.txt", "");
  shortFile.length = 20;  // ends inside the fixed fields
  EntryDesc shortName = StoredFile("a-long-name.txt", "");
  shortName.length = 36;  // ends inside the name
  ShortCase cases[] = {
      {"HeaderLength 5", Block(0x74, 0, {}, 5)},
      {"fields past the header", EntryBlock(shortFile)},
      {"name past the header", EntryBlock(shortName)},
      {"head cut by the end of the file", ByteVec{0x12, 0x34, 0x74}},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own engine and files, so its error code and logged lines are checked
    // alone.
    EngineScope engine;
    TempFiles files;
    std::string p = files.Write("s.qel", Archive({EntryBlock(StoredFile("ok", "1")), c.block}));
    ArchiveReader r;
    ASSERT_TRUE(r.Open(p.c_str()));
    ASSERT_TRUE(r.DetectArchive(true));
    ASSERT_GT(r.ReadBlock(), 0u);
    r.SkipBlock();
    EXPECT_EQ(r.ReadBlock(), 0u);
    EXPECT_TRUE(r.HeaderDamaged);
    EXPECT_EQ(ErrorState.ErrorCode, ExitDataError);
    ASSERT_EQ(engine->ErrorLines().size(), 1u);
    EXPECT_EQ(engine->ErrorLines()[0], "The file \"???\" header is corrupt");
  }
}

TEST_F(HeaderReaderTest, DataCutShortReportsUnexpectedEnd) {
  ByteVec bytes = Archive({EntryBlock(StoredFile("cut.bin", std::string(100, 'x')))});
  // Dropping the last 40 bytes cuts into the 100 data bytes of the only entry but leaves its
  // header whole.
  bytes.resize(bytes.size() - 40);
  ArchiveReader& r = Open(bytes);
  ASSERT_GT(r.ReadBlock(), 0u);
  r.SkipBlock();
  // Skipping over the cut data gives 0, a warning and the unexpected-end message rather than a
  // damaged-header one.
  EXPECT_EQ(r.ReadBlock(), 0u);
  EXPECT_EQ(ErrorState.ErrorCode, ExitWarning);
  ASSERT_EQ(engine_->ErrorLines().size(), 1u);
  EXPECT_EQ(engine_->ErrorLines()[0], "Unexpected end of archive");
}

TEST_F(HeaderReaderTest, UnknownBlocksAreSkippedWithTheirData) {
  ByteVec body;
  Put32(body, 3);  // data size with BlockHasData
  ByteVec odd = Block(0x77, BlockHasData, body);
  PutText(odd, "xyz");
  ArchiveReader& r = Open(Archive({odd, EntryBlock(StoredFile("after", "1"))}));
  // FindBlock passes the unknown kind 0x77 together with its three data bytes, stops at the file
  // header, and returns that header's length.
  EXPECT_EQ(r.FindBlock(BlockFile), r.FileHead.HeaderLength);
  EXPECT_STREQ(r.FileHead.Name, "after");
}

TEST_F(HeaderReaderTest, FindServiceStopsAtTheEnd) {
  EntryDesc cmt = StoredFile("CMT", "text");
  cmt.kind = 0x7A;
  ArchiveReader& r = Open(Archive({EntryBlock(StoredFile("f", "1")), EntryBlock(cmt), EndBlock()}));
  const int64_t first = r.Tell();
  EXPECT_GT(r.FindService("CMT"), 0u);
  EXPECT_EQ(r.LastKind, BlockService);
  r.Seek(first, FileBegin);
  // Searched again from the first block for a name not present, FindService reaches the end block
  // and returns 0.
  EXPECT_EQ(r.FindService("ACL"), 0u);
}

}  // namespace

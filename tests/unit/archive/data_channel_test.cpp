/*
 * Tests the channel that reads packed bytes from an archive reader and writes unpacked bytes to a
 * disk file or a memory buffer. The fixture writes 256 patterned bytes to a temporary file, opens
 * it as the channel's source with no output, and turns progress reports off. Each test then sets
 * PackedLeft and the modes it needs. Counters such as PackedRead, UnpackedWritten and UnpackedCrc
 * carry across calls until ResetCounters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/data_channel.h"
#include "archive_test_util.h"

namespace {

class DataChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Byte i holds i * 7 + 3 modulo 256, so bytes read from the wrong offset show up in the memcmp
    // checks.
    for (int i = 0; i < 256; i++) content_.push_back(static_cast<uint8_t>(i * 7 + 3));
    path_ = files_.Write("data.bin", content_);
    ASSERT_TRUE(source_.Open(path_.c_str()));
    channel_.SetEnds(&source_, nullptr);
    channel_.ReportProgress = false;
  }
  // Members are built in declaration order, so the engine and fake frontend exist before the
  // files, the reader and the channel.
  EngineScope engine_;
  TempFiles files_;
  ByteVec content_;
  std::string path_;
  ArchiveReader source_;
  DataChannel channel_;
};

TEST_F(DataChannelTest, ReadsStopAtThePackedSize) {
  uint8_t buffer[32768 + 16];
  // With nothing left, the read returns 0 and must not touch the source, so the position stays at
  // 0.
  channel_.PackedLeft = 0;
  EXPECT_EQ(channel_.ReadPacked(buffer, 32768), 0);
  EXPECT_EQ(source_.Tell(), 0);
  channel_.PackedLeft = 100;
  // A request larger than PackedLeft is cut to it. 100 bytes come back, PackedLeft falls to 0 and
  // PackedRead counts them.
  EXPECT_EQ(channel_.ReadPacked(buffer, 32768), 100);
  EXPECT_EQ(memcmp(buffer, content_.data(), 100), 0);
  EXPECT_EQ(channel_.PackedLeft, 0);
  EXPECT_EQ(channel_.PackedRead, 100);
  EXPECT_EQ(channel_.ReadPacked(buffer, 32768), 0);
}

TEST_F(DataChannelTest, DecryptsWholeBlocksPastAShortRead) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  channel_.SetDecryption(36, "pw", salt, true);
  channel_.PackedLeft = 100;
  uint8_t buffer[32768 + 16];
  memcpy(buffer + 100, content_.data() + 100, 12);  // what a whole-block read leaves there
  // Only 100 packed bytes remain, yet the first 112 bytes of the buffer (the 100 read plus the 12
  // placed by hand) must match a reference decryptor run over the same 112 source bytes.
  ASSERT_EQ(channel_.ReadPacked(buffer, 32768), 100);

  BlockDecryptor reference;
  DeriveKey(reference, "pw", salt, true, false);
  uint8_t expected[112];
  memcpy(expected, content_.data(), 112);
  DecryptBlocks(reference, expected, 112);
  EXPECT_EQ(memcmp(buffer, expected, 112), 0);
}

TEST_F(DataChannelTest, WriteModes) {
  DiskFile out;
  std::string outPath = files_.PathOf("out.bin");
  ASSERT_TRUE(out.Create(outPath.c_str()));
  channel_.SetEnds(nullptr, &out);
  const uint8_t data[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

  // TestMode still counts and checksums the bytes but writes nothing to the file.
  channel_.TestMode = true;
  channel_.WriteUnpacked(data, 16);
  EXPECT_EQ(channel_.UnpackedWritten, 16u);
  EXPECT_EQ(~channel_.UnpackedCrc, ~Crc32Update(0xFFFFFFFFu, data, 16));
  EXPECT_EQ(out.FileLength(), 0);

  channel_.ResetCounters();
  // SkipCrc leaves the running CRC at its start value.
  channel_.SkipCrc = true;
  channel_.WriteUnpacked(data, 16);
  EXPECT_EQ(channel_.UnpackedCrc, 0xFFFFFFFFu);

  channel_.ResetCounters();
  channel_.TestMode = channel_.SkipCrc = false;
  channel_.WriteUnpacked(data, 16);
  EXPECT_EQ(out.FileLength(), 16);
  out.Close();

  uint8_t memory[10] = {};
  channel_.SetMemoryOutput(memory, sizeof memory);
  channel_.WriteUnpacked(data, 16);  // larger than the room left: dropped whole
  EXPECT_EQ(memory[0], 0);
  // The dropped write still counts: 16 bytes to disk after the reset plus 16 dropped gives 32.
  EXPECT_EQ(channel_.UnpackedWritten, 32u);
  channel_.WriteUnpacked(data, 10);
  EXPECT_EQ(memcmp(memory, data, 10), 0);
  EXPECT_EQ(channel_.MemoryRoom, 0u);
}

TEST_F(DataChannelTest, StoredCopyReadsAllPackedDataAndWritesTheSize) {
  uint8_t memory[300] = {};
  channel_.SetMemoryOutput(memory, sizeof memory);
  channel_.PackedLeft = 200;
  channel_.CopyStored(150);  // bytes beyond the size are read and dropped
  // All 200 packed bytes are consumed, though only 150 are written.
  EXPECT_EQ(channel_.PackedRead, 200);
  EXPECT_EQ(channel_.UnpackedWritten, 150u);
  EXPECT_EQ(memcmp(memory, content_.data(), 150), 0);

  channel_.ResetCounters();
  channel_.PackedLeft = 0;
  channel_.CopyStored(0);
  EXPECT_EQ(channel_.UnpackedCrc, 0xFFFFFFFFu);  // CRC32 of nothing is 0
}

TEST_F(DataChannelTest, ClosedSourceFails) {
  // With the source closed, a read that still has bytes owed returns -1 rather than 0.
  source_.Close();
  channel_.PackedLeft = 10;
  uint8_t buffer[32];
  EXPECT_EQ(channel_.ReadPacked(buffer, 16), -1);
}

}  // namespace

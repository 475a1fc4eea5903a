// Archives made by our own writer and compressor come back out unchanged:
// solid LZ, PPM, encrypted packed data and a packed comment.
#include <gtest/gtest.h>

#include "../archive/archive_test_util.h"
#include "archive/archive_reader.h"
#include "archive/extract_options.h"
#include "extract/extractor.h"
#include "extract_test_util.h"
#include "pack/archive_writer.h"
#include "pack/block_encryptor.h"
#include "pack/compressor.h"

namespace {

// Builds archives in memory with ArchiveWriter and Compressor, then reads them back, the comment
// through ArchiveReader and the files through RunExtraction, and compares both with the input.
// Text makes repeatable word sequences from a seed with a linear congruential step, so inputs
// compress well and are the same in every run. PackAndExtract writes a packed CMT service block
// first and then one entry per item. It marks every entry after the first as solid when asked, and
// encrypts the items that request it with a fixed salt and the password "pass", which the tests
// queue on the fake frontend.
std::string Text(size_t n, uint32_t seed) {
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\r\n", "epsilon ", "zeta ", "eta ", "theta "};
  std::string s;
  while (s.size() < n) {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 18 of the state pick one of eight words; the resize cuts off the last word, so
    // Text(1, 3) is a single character.
    s += words[(seed >> 16) & 7];
  }
  s.resize(n);
  return s;
}

struct Item {
  std::string name;
  std::string data;
  bool encrypt = false;
};

class RoundTripTest : public ::testing::Test {
 protected:
  // Packs the items (solid when asked) with a packed comment and extracts them.
  void PackAndExtract(const std::vector<Item>& items, const CompressOptions& pack, const std::string& comment) {
    MemoryArchiveOutput out;
    ArchiveSettings settings;
    settings.Solid = pack.Solid;
    settings.Version = 29;
    ArchiveWriter writer(out, settings);
    ASSERT_TRUE(writer.Begin()) << writer.Error();
    {
      Compressor commentPacker(CompressOptions{});
      std::vector<uint8_t> packed;
      ASSERT_TRUE(commentPacker.CompressFile(reinterpret_cast<const uint8_t*>(comment.data()), comment.size(), packed));
      EntryHeaderFields f;
      f.Kind = BlockService;
      f.NameField = {'C', 'M', 'T'};
      f.Method = 0x33;
      f.UnpackVersion = 29;
      f.UnpackedSize = comment.size();
      f.DataCrc = ~Crc32Update(0xFFFFFFFFu, comment.data(), comment.size());
      // The comment goes in as a service block named CMT before any file entry, and ReadComment
      // must unpack it to the same text.
      ASSERT_TRUE(writer.AddService(f, packed.data(), packed.size())) << writer.Error();
    }
    Compressor packer(pack);
    bool first = true;
    for (const Item& item : items) {
      std::vector<uint8_t> packed;
      ASSERT_TRUE(packer.CompressFile(reinterpret_cast<const uint8_t*>(item.data.data()), item.data.size(), packed));
      EntryHeaderFields f;
      f.NameField.assign(item.name.begin(), item.name.end());
      // The method byte is 0x30 plus the compression level.
      f.Method = static_cast<uint8_t>(0x30 + pack.Level);
      f.UnpackVersion = 29;
      f.UnpackedSize = item.data.size();
      f.DataCrc = ~Crc32Update(0xFFFFFFFFu, item.data.data(), item.data.size());
      f.Attributes = 0x20;
      // A DOS-packed time with year field 44, month 3, day 15 and time of day zero.
      f.DosTime = (44u << 25) | (3u << 21) | (15u << 16);
      // Only entries after the first carry FileSolid, so the first one starts the solid stream.
      if (pack.Solid && !first) f.Flags |= FileSolid;
      if (item.encrypt) {
        f.Flags |= FileEncrypted;
        f.HasSalt = true;
        for (int i = 0; i < 8; i++) f.Salt[i] = static_cast<uint8_t>(0xA0 + i);
        // Encryption works on 16-byte blocks, so the data is padded with zeros; for example 9001
        // packed bytes become (9001+15)/16*16 = 9008.
        packed.resize((packed.size() + 15) / 16 * 16, 0);
        BlockEncryptor enc;
        enc.Init("pass", f.Salt, false);
        enc.EncryptBlocks(packed.data(), packed.size());
      }
      ASSERT_TRUE(writer.AddEntry(f, packed.data(), packed.size())) << writer.Error();
      first = false;
    }
    ASSERT_TRUE(writer.Finish()) << writer.Error();
    std::string path = files_.Write("rt.qel", ByteVec(out.Volumes[0].begin(), out.Volumes[0].end()));

    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
    GrowArray<char> text;
    ASSERT_TRUE(reader.ReadComment(&text, nullptr));
    EXPECT_EQ(std::string(text.Data, text.Size()), comment);
    // Closed before RunExtraction opens the same file again.
    reader.Close();

    ExtractOptions options;
    options.ArchiveNames.AddString(path.c_str());
    RunExtraction(options);
    EXPECT_EQ(ErrorState.ErrorCode, 0) << engine_->AllText();
    for (const Item& item : items) {
      std::string data;
      ASSERT_TRUE(ReadWholeFile(NativePath(item.name), data)) << item.name;
      EXPECT_TRUE(data == item.data) << item.name;
    }
  }
  EngineScope engine_;
  TempFiles files_;
  ScratchFolder folder_{"roundtrip"};
};

TEST_F(RoundTripTest, SolidLzWithEncryptedMember) {
  engine_->passwords = {"pass"};
  CompressOptions pack;
  pack.Solid = true;
  PackAndExtract({{"one.txt", Text(40000, 1)}, {"two.txt", Text(30000, 2), true}, {"three.txt", Text(1, 3)},
                  {"empty.txt", ""}},
                 pack, Text(3000, 9));
  // Only two.txt is encrypted, so exactly one password prompt is expected across the solid stream.
  EXPECT_EQ(engine_->passwordAsks, 1);
}

TEST_F(RoundTripTest, PpmBlocks) {
  CompressOptions pack;
  pack.Ppm = true;
  PackAndExtract({{"p.txt", Text(50000, 4)}}, pack, "short comment");
}

}  // namespace

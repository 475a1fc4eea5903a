#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive_reader.h"
#include "archive_test_util.h"
#include "crypt/aes128.h"
#include "crypt/key_derivation.h"
#include "pack/archive_writer.h"

namespace {

ByteVec WithStub(size_t stubSize, const ByteVec& archive) {
  ByteVec v(stubSize, 0x90);
  PutBytes(v, archive);
  return v;
}

TEST(DetectArchiveTest, MarkerSearchWindow) {
  const ByteVec archive = Archive({EntryBlock(StoredFile("m.txt", "x"))});
  struct MarkerCase {
    size_t offset;
    bool found;
  } cases[] = {
      {0, true},
      {512, true},
      {3, false},  // straddles the first seven bytes, which are not searched
      {7, true},
      {524272, true},   // ends exactly at byte 524278
      {524273, false},  // one byte too far
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.offset);
    EngineScope engine;
    TempFiles files;
    std::string p = files.Write("sfx.exe", WithStub(c.offset, archive));
    ArchiveReader r;
    EXPECT_EQ(r.OpenArchive(p.c_str(), nullptr), c.found);
    if (c.found) {
      EXPECT_EQ(r.ArchiveStart, c.offset);
      ASSERT_GT(r.ReadBlock(), 0u);
      EXPECT_STREQ(r.FileHead.Name, "m.txt");
    } else {
      ASSERT_EQ(engine->ErrorLines().size(), 1u);
      EXPECT_EQ(engine->ErrorLines()[0], "The archive is either in unknown format or damaged");
    }
  }
}

TEST(DetectArchiveTest, TinyAndEmptyFiles) {
  for (size_t size : {0u, 1u, 6u, 7u}) {  // 7: the marker and nothing after it
    EngineScope engine;
    TempFiles files;
    ByteVec bytes(kMarkerBytes.begin(), kMarkerBytes.begin() + static_cast<long>(size));
    std::string p = files.Write("t.qel", bytes);
    ArchiveReader r;
    EXPECT_FALSE(r.OpenArchive(p.c_str(), nullptr));
    EXPECT_FALSE(r.IsOpened());
  }
}

TEST(DetectArchiveTest, DamagedMainHeader) {
  EngineScope engine;
  TempFiles files;
  ByteVec bytes = kMarkerBytes;
  PutBytes(bytes, MainBlock(0, 0xBEEF));
  PutBytes(bytes, EntryBlock(StoredFile("f", "1")));
  std::string p = files.Write("d.qel", bytes);
  ArchiveReader strict;
  EXPECT_FALSE(strict.OpenArchive(p.c_str(), nullptr));
  EXPECT_EQ(engine->ErrorLines(),
            (std::vector<std::string>{"The archive header is corrupt",
                                      "The archive is either in unknown format or damaged"}));
  ArchiveReader lenient;
  ASSERT_TRUE(lenient.Open(p.c_str()));
  EXPECT_TRUE(lenient.DetectArchive(true));
  ASSERT_GT(lenient.ReadBlock(), 0u);
  EXPECT_STREQ(lenient.FileHead.Name, "f");
}

TEST(DetectArchiveTest, CryptVersionAbove36IsRefused) {
  EngineScope engine;
  TempFiles files;
  ByteVec body;
  Put16(body, 0);
  Put32(body, 0);
  Put8(body, 37);
  ByteVec bytes = kMarkerBytes;
  PutBytes(bytes, Block(0x73, MainHasCryptVersion, body));
  std::string p = files.Write("c.qel", bytes);
  ArchiveReader r;
  ASSERT_TRUE(r.Open(p.c_str()));
  EXPECT_FALSE(r.DetectArchive(true));
  EXPECT_EQ(ErrorState.ErrorCode, ExitWarning);
  EXPECT_TRUE(engine->ErrorLines().empty());
}

class CommentTest : public ::testing::Test {
 protected:
  bool ReadFrom(const std::vector<ByteVec>& blocks, std::string& text, uint16_t mainFlags = 0) {
    std::string p = files_.Write("c.exe", WithStub(100, Archive(blocks, mainFlags)));
    ArchiveReader r;
    if (!r.OpenArchive(p.c_str(), nullptr)) return false;
    const int64_t before = r.Tell();
    GrowArray<char> out;
    bool ok = r.ReadComment(&out, nullptr);
    EXPECT_EQ(r.Tell(), before);  // the position is left as it was
    text.assign(out.Data ? out.Data : "", out.Size());
    return ok;
  }
  static EntryDesc Comment(const ByteVec& data, uint32_t attributes = 0) {
    EntryDesc e;
    e.kind = 0x7A;
    e.name = {'C', 'M', 'T'};
    e.data = data;
    e.attributes = attributes;
    return e;
  }
  EngineScope engine_;
  TempFiles files_;
};

TEST_F(CommentTest, NarrowAndUtf16Comments) {
  std::string text;
  EXPECT_TRUE(ReadFrom({EntryBlock(Comment({'H', 'i', '\r', '\n'})), EntryBlock(StoredFile("f", "1"))}, text));
  EXPECT_EQ(text, "Hi\r\n");
  // "Grü€" in UTF-16: four characters give four ANSI bytes.
  EXPECT_TRUE(ReadFrom({EntryBlock(Comment({'G', 0, 'r', 0, 0xFC, 0, 0xAC, 0x20}, 1))}, text));
  EXPECT_EQ(text, "Gr\xFC\x80");
}

TEST_F(CommentTest, CommentsThatAreNotShown) {
  std::string text;
  EntryDesc damagedHeader = Comment({'x'});
  damagedHeader.check = 1;
  EXPECT_FALSE(ReadFrom({EntryBlock(damagedHeader)}, text));
  EntryDesc badCrc = Comment({'x', 'y'});
  badCrc.crc = 12345;
  badCrc.crcGiven = true;
  EXPECT_FALSE(ReadFrom({EntryBlock(badCrc)}, text));
  EXPECT_EQ(ErrorState.ErrorCode, ExitDataError);
  // An old-style comment in the main header is not decoded.
  EXPECT_FALSE(ReadFrom({EntryBlock(StoredFile("f", "1"))}, text, MainOldComment));
  // No comment at all.
  EXPECT_FALSE(ReadFrom({EntryBlock(StoredFile("f", "1"))}, text));
}

// An archive with headers encrypted under "secret" by our own writer: the key
// comes from the password, each header is rounded up to whole cipher blocks
// after its salt. With an entry, it holds "a.txt" with the data "abc".
void EncryptedHeadersArchive(bool withEntry, ByteVec& bytes) {
  MemoryArchiveOutput out;
  ArchiveSettings settings;
  settings.EncryptHeaders = true;
  settings.HeaderPassword = "secret";
  settings.MarkCryptVersion = true;
  ArchiveWriter writer(out, settings);
  ASSERT_TRUE(writer.Begin()) << writer.Error();
  if (withEntry) {
    EntryHeaderFields f;
    f.NameField = {'a', '.', 't', 'x', 't'};
    const uint8_t data[] = {'a', 'b', 'c'};
    f.DataCrc = ~Crc32Update(0xFFFFFFFFu, data, 3);
    f.UnpackedSize = 3;
    ASSERT_TRUE(writer.AddEntry(f, data, 3)) << writer.Error();
  }
  ASSERT_TRUE(writer.Finish()) << writer.Error();
  bytes.assign(out.Volumes[0].begin(), out.Volumes[0].end());
}

TEST(EncryptedHeadersTest, RightAndWrongPassword) {
  ByteVec bytes;
  ASSERT_NO_FATAL_FAILURE(EncryptedHeadersArchive(true, bytes));

  {
    EngineScope engine;
    engine->passwords = {"secret"};
    TempFiles files;
    std::string p = files.Write("e.qel", bytes);
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(p.c_str(), nullptr));
    ASSERT_GT(r.ReadBlock(), 0u);
    EXPECT_STREQ(r.FileHead.Name, "a.txt");
    const int64_t rounded = (r.FileHead.HeaderLength + 15) / 16 * 16;
    EXPECT_EQ(r.BlockEnd, r.BlockStart + 8 + rounded + 3);
    EXPECT_EQ(engine->passwordAsks, 1);
    r.SkipBlock();
    ASSERT_GT(r.ReadBlock(), 0u);
    EXPECT_EQ(r.LastKind, BlockEndArchive);
    EXPECT_TRUE(engine->ErrorLines().empty()) << engine->AllText();
  }
  {
    EngineScope engine;
    engine->passwords = {"wrong"};
    TempFiles files;
    std::string p = files.Write("e.qel", bytes);
    ArchiveReader r;
    // The comment scan of the detection already meets the first encrypted header.
    EXPECT_TRUE(r.OpenArchive(p.c_str(), nullptr));
    EXPECT_FALSE(r.IsOpened());
    EXPECT_EQ(ErrorState.ErrorCode, ExitDataError);
    ASSERT_FALSE(engine->ErrorLines().empty());
    EXPECT_EQ(engine->ErrorLines()[0], "CRC failed in the encrypted file " + p + " (wrong password ?)");
  }
}

// An encrypted header that decrypts to noise is reported as a wrong password,
// whatever its fields say: a head shorter than a head, or an entry header with
// a bad check (which would otherwise first log a damaged entry with a name made
// of noise). Such noise is what every wrong password gives.
TEST(EncryptedHeadersTest, NoiseIsReportedAsAWrongPassword) {
  ByteVec archive;
  ASSERT_NO_FATAL_FAILURE(EncryptedHeadersArchive(false, archive));
  // The end block is the first encrypted header: its salt, then the head.
  size_t at = 0;
  {
    EngineScope engine;
    engine->passwords = {"secret"};
    TempFiles files;
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(files.Write("a.qel", archive).c_str(), nullptr));
    ASSERT_GT(r.ReadBlock(), 0u);
    ASSERT_EQ(r.LastKind, BlockEndArchive);
    at = size_t(r.BlockStart);
  }
  const uint8_t* salt = archive.data() + at;
  uint8_t key[16], iv[16];
  DeriveKeyMaterial("secret", salt, true, key, iv);
  Aes128RoundKeys keys;
  Aes128ExpandEncryptKey(key, keys);

  struct NoiseCase {
    const char* what;
    std::vector<uint8_t> plain;  // its check value 0xBEEF does not match
  } cases[] = {
      {"head of 5 bytes", {0xEF, 0xBE, 0x74, 0x00, 0x80, 0x05, 0x00}},
      {"entry header", {0xEF, 0xBE, 0x74, 0x00, 0x80, 0x2A, 0x00, 3, 0, 0, 0, 3, 0, 0, 0, 2, 0,
                        0, 0, 0, 0, 0, 0, 0, 29, 0x30, 5, 0, 0x20, 0, 0, 0, 'n', 'o', 'i', 's',
                        'e'}},
  };
  for (const NoiseCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> sealed = c.plain;
    sealed.resize((sealed.size() + 15) / 16 * 16, 0);
    uint8_t chain[16];
    std::memcpy(chain, iv, 16);
    Aes128CbcEncrypt(keys, chain, sealed.data(), sealed.size() / 16);
    ByteVec damaged(archive.begin(), archive.begin() + long(at + 8));
    damaged.insert(damaged.end(), sealed.begin(), sealed.end());

    EngineScope engine;
    engine->passwords = {"secret"};
    TempFiles files;
    std::string p = files.Write("n.qel", damaged);
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(p.c_str(), nullptr));
    EXPECT_EQ(r.ReadBlock(), 0u);
    EXPECT_FALSE(r.IsOpened());
    EXPECT_EQ(ErrorState.ErrorCode, ExitDataError);
    EXPECT_EQ(engine->ErrorLines(),
              std::vector<std::string>{"CRC failed in the encrypted file " + p + " (wrong password ?)"});
  }
}

}  // namespace

// Damaged archives must never make the reader read outside what it holds or
// loop forever: flip bytes of a small archive and walk every result.
#include <gtest/gtest.h>

#include "archive/archive_reader.h"
#include "archive_test_util.h"

namespace {

ByteVec SampleArchive() {
  EntryDesc unicode = StoredFile("", "u");
  unicode.flags = FileUnicodeName | FileExtendedTime;
  unicode.name = {'A', 'B', 0, 0x00, 0xC0, 0x81, 0x10, 0x41};
  unicode.afterName = {0x00, 0xF8, 0x00, 0x00, 0x01};
  Put32(unicode.afterName, 0x12345678);
  EntryDesc cmt = StoredFile("CMT", "comment text");
  cmt.kind = 0x7A;
  EntryDesc big = StoredFile("dir/file.bin", std::string(300, 'b'));
  // A file with large sizes: the high words follow the attributes.
  ByteVec body;
  Put32(body, 3);
  Put32(body, 3);
  Put8(body, 2);
  Put32(body, Crc32Of({'x', 'y', 'z'}));
  Put32(body, 0x58000000);
  Put8(body, 29);
  Put8(body, 0x30);
  Put16(body, 1);
  Put32(body, 0x20);
  Put32(body, 0);
  Put32(body, 0);
  PutText(body, "L");
  ByteVec large = Block(0x74, FileLargeSizes, body);
  PutText(large, "xyz");
  return Archive({EntryBlock(cmt), EntryBlock(unicode), large, EntryBlock(big), EndBlock()});
}

TEST(ReaderRobustnessTest, FlippedBytesAreHandled) {
  const ByteVec good = SampleArchive();
  uint32_t seed = 2024;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  TempFiles files;
  for (int round = 0; round < 400; round++) {
    ByteVec bytes = good;
    int flips = 1 + static_cast<int>(next() % 4);
    for (int i = 0; i < flips; i++) {
      size_t at = 7 + next() % (bytes.size() - 7);
      bytes[at] = static_cast<uint8_t>(next());
    }
    if (round % 5 == 0) bytes.resize(7 + next() % (bytes.size() - 7));
    EngineScope engine;
    std::string p = files.Write("m" + std::to_string(round % 4) + ".qel", bytes);
    ArchiveReader r;
    if (!r.OpenArchive(p.c_str(), nullptr)) continue;
    GrowArray<char> comment;
    r.ReadComment(&comment, nullptr);
    int blocks = 0;
    while (r.IsOpened() && blocks++ < 100) {
      const int64_t before = r.Tell();
      if (r.ReadBlock() == 0) break;
      r.SkipBlock();
      ASSERT_GT(r.Tell(), before) << "round " << round;  // every block moves forward
    }
  }
}

}  // namespace

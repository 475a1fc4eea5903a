/*
 * Exercises the archive writer's multi-volume output: how volume names are chosen and advanced,
 * how entries are split across size-limited volumes, how encrypted headers and service blocks are
 * laid out, and where a self-extracting stub goes. Each volume test drives ArchiveWriter through
 * Begin, then AddEntry or AddService, then Finish into a MemoryArchiveOutput. It then walks every
 * produced volume with wtest::WalkVolume and rebuilds the files with Reassemble, comparing bytes
 * and CRCs with what was fed in. FileFields builds the header fields and Noise builds the seeded
 * random contents that most tests use.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "pack/archive_writer.h"
#include "pack/volume_names.h"
#include "writer_test_util.h"

using wtest::BitCrc32;
using wtest::Le32;

namespace {

// Numbered names bump the number after ".part", keep any zero padding, and give later volumes
// ".qel" even when the first was ".exe". Extension-style names start at ".q00" from any other
// extension and count through the last two digits. On overflow they carry into the letter, so x99
// becomes y00, and an all-digit extension carries into an uppercase letter.
TEST(WriterVolumeNames, NextNameInBothStyles) {
  struct Case {
    const char* from;
    bool numbered;
    const char* to;
  } cases[] = {
      {"setup.part1.exe", true, "setup.part2.qel"},
      {"setup.part9.qel", true, "setup.part10.qel"},
      {"setup.part99.qel", true, "setup.part100.qel"},
      {"dir.v2\\setup.part01.qel", true, "dir.v2\\setup.part02.qel"},
      {"setup.exe", false, "setup.q00"},
      {"setup.qel", false, "setup.q00"},
      {"setup.q00", false, "setup.q01"},
      {"setup.q09", false, "setup.q10"},
      {"setup.x99", false, "setup.y00"},
      {"setup.999", false, "setup.A00"},
      {"setup", false, "setup.q00"},
      {"setup.SFX", false, "setup.q00"},
  };
  // The source name is streamed into the failure message so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(NextVolumeName(c.from, c.numbered), c.to) << c.from;
}

// Unsplit sets keep a given extension or add ".exe" for sfx and ".qel" otherwise. Numbered
// multi-volume sets replace any ".partN" and a ".qel" or ".exe" extension with ".part1" plus the
// style's extension, but append after a foreign extension. Extension-style sets take the plain
// first name.
TEST(WriterVolumeNames, FirstNames) {
  struct Case {
    const char* given;
    bool multi, numbered, sfx;
    const char* first;
  } cases[] = {
      {"out", false, true, false, "out.qel"},
      {"out", false, true, true, "out.exe"},
      {"out.qel", false, true, false, "out.qel"},
      {"out.dat", false, true, false, "out.dat"},
      {"out", true, true, false, "out.part1.qel"},
      {"out.qel", true, true, false, "out.part1.qel"},
      {"out.exe", true, true, true, "out.part1.exe"},
      {"out.part3.qel", true, true, false, "out.part1.qel"},
      // Digits in a foreign extension would be taken for the volume number.
      {"backup.7z", true, true, false, "backup.7z.part1.qel"},
      {"out", true, false, true, "out.exe"},
      {"out.qel", true, false, false, "out.qel"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FirstVolumeName(c.given, c.multi, c.numbered, c.sfx), c.first) << c.given;
}

// Numbered names must grow past three digits with no padding change, from part9 to part10 and
// part99 to part100, up to part1200. Only the first name carries ".exe" because the set was begun
// as sfx.
TEST(WriterVolumeNames, LongSetsStayInOrder) {
  // 1200 numbered names and 800 extension-style names, all distinct, each
  // found from its predecessor.
  std::string n = FirstVolumeName("big", true, true, true);
  std::set<std::string> seen;
  for (int i = 1; i <= 1200; i++) {
    std::string expected = "big.part" + std::to_string(i) + (i == 1 ? ".exe" : ".qel");
    ASSERT_EQ(n, expected);
    n = NextVolumeName(n, true);
  }
  // Starting from "big.qel", the first next name is "big.q00". The 800 names cross q99 to r00 and
  // run on into the x range, and each must be new.
  n = "big.qel";
  for (int i = 0; i < 800; i++) {
    ASSERT_TRUE(seen.insert(n).second) << n;
    n = NextVolumeName(n, false);
  }
  EXPECT_TRUE(seen.count("big.q99") && seen.count("big.r00") && seen.count("big.x00"));
}

// The name bytes, size and CRC come from the arguments, while the DOS time and attribute values
// are the same fixed numbers for every entry.
EntryHeaderFields FileFields(const std::string& name, const std::vector<uint8_t>& data) {
  EntryHeaderFields f;
  f.NameField.assign(name.begin(), name.end());
  f.UnpackedSize = data.size();
  f.DataCrc = BitCrc32(data);
  f.DosTime = 0x5A000000;
  f.Attributes = 0x20;
  return f;
}

// One file rebuilt by Reassemble: its concatenated data, the CRC field of its last part, and how
// many parts it was stored in.
struct Found {
  std::string name;
  std::vector<uint8_t> data;
  uint32_t crc;
  int parts;
};

// Walks a volume set and puts split entries back together, checking the
// chaining flags and the per-part CRC rule on the way.
std::vector<Found> Reassemble(const std::vector<std::vector<uint8_t>>& volumes, uint64_t limit,
                              const char* password = nullptr, bool numbered = true) {
  std::vector<Found> files;
  // True while the previous file block said it continues in the next volume; each file block's
  // from-previous flag must equal it.
  bool open = false;
  for (size_t vi = 0; vi < volumes.size(); vi++) {
    const std::vector<uint8_t>& v = volumes[vi];
    // A limit of zero stands for an unsplit archive, so the size and volume-flag checks apply only
    // when a limit is given.
    if (limit) {
      EXPECT_LE(v.size(), limit) << "volume " << vi;
    }
    wtest::Volume vol = wtest::WalkVolume(v, password);
    EXPECT_TRUE(vol.ok) << "volume " << vi << ": " << vol.problem;
    EXPECT_TRUE(vol.mainCheckOk);
    if (limit) {
      // In a split set every main header must have bit 0x0001 set, and bit 0x0010 set exactly when
      // numbered names are used.
      EXPECT_TRUE(vol.mainFlags & 0x0001);
      EXPECT_EQ((vol.mainFlags & 0x0010) != 0, numbered);
    }
    for (size_t bi = 0; bi < vol.blocks.size(); bi++) {
      const wtest::Block& b = vol.blocks[bi];
      EXPECT_TRUE(b.checkOk) << "volume " << vi << " block " << bi;
      // A kind 0x7B block ends a volume, and its flag bit 1 must be set on every volume but the
      // last.
      if (b.kind == 0x7B) {
        EXPECT_EQ((b.flags & 1) != 0, vi + 1 < volumes.size()) << "end block of volume " << vi;
        continue;
      }
      // Only kind 0x74 blocks are treated as file entries here; other kinds are skipped.
      if (b.kind != 0x74) continue;
      bool fromPrev = b.flags & 0x0001, toNext = b.flags & 0x0002;
      EXPECT_EQ(fromPrev, open) << b.name;
      // A continued part is the first block of its volume.
      if (fromPrev) {
        EXPECT_EQ(bi, 0u);
      }
      // The CRC field sits at byte 16 of the raw header, read little-endian.
      uint32_t crc = Le32(&b.h[16]);
      // A part that continues must be the last block before the end block, and its stored CRC
      // covers only this part's bytes. The final part instead carries the whole file's CRC, which
      // the callers check.
      if (toNext) {
        EXPECT_EQ(bi + 2, vol.blocks.size()) << "a split part ends its volume";
        EXPECT_EQ(crc, BitCrc32(b.data)) << "part CRC of " << b.name;
      }
      // A block that does not continue a previous one starts a new Found. A continuation with
      // nothing before it ends the walk, since there is no file to append to.
      if (!fromPrev) files.push_back({b.name, {}, 0, 0});
      if (files.empty()) {
        ADD_FAILURE() << "a continued part without its start";
        return files;
      }
      EXPECT_EQ(files.back().name, b.name);
      files.back().data.insert(files.back().data.end(), b.data.begin(), b.data.end());
      files.back().parts++;
      // Overwritten on each part, so after the last part it holds that part's CRC field.
      files.back().crc = crc;
      open = toNext;
    }
  }
  EXPECT_FALSE(open) << "the last file continues past the last volume";
  return files;
}

// The same seed always gives the same bytes, each the low byte of one mt19937 draw, so a failure
// reproduces.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(WriterVolumes, OneFileSpansFiveVolumes) {
  std::vector<uint8_t> data = Noise(2000, 1);
  ArchiveSettings s;
  // Each volume: 7 marker + 13 main + 7 end + 33 header = 60 bytes of
  // overhead, so 460 bytes carry 400 of data; five volumes for 2000 bytes.
  s.VolumeSize = 460;
  MemoryArchiveOutput out;
  ArchiveWriter w(out, s);
  ASSERT_TRUE(w.Begin());
  ASSERT_TRUE(w.AddEntry(FileFields("f", data), data.data(), data.size())) << w.Error();
  ASSERT_TRUE(w.Finish());
  // 2000 bytes at 400 bytes of data per volume is exactly five volumes.
  ASSERT_EQ(out.Volumes.size(), 5u);
  std::vector<Found> files = Reassemble(out.Volumes, s.VolumeSize);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parts, 5);
  EXPECT_EQ(files[0].data, data);
  EXPECT_EQ(files[0].crc, BitCrc32(data));  // the last part carries the file's CRC
  // The first four volumes must be filled to exactly 460 bytes, with no slack left by the writer.
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(out.Volumes[i].size(), 460u);
}

// The test writes 400 files of 0 to 299 bytes into 3000-byte extension-style volumes. Every name
// and content must come back in order, and every last-part CRC must be the full file's CRC whether
// or not the file was split.
TEST(WriterVolumes, HundredsOfSmallFiles) {
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> contents;
  MemoryArchiveOutput out;
  ArchiveSettings s;
  s.VolumeSize = 3000;
  s.NumberedVolumes = false;
  ArchiveWriter w(out, s);
  ASSERT_TRUE(w.Begin());
  for (int i = 0; i < 400; i++) {
    // rng() % 300 picks the size, while the loop index seeds the content.
    contents.push_back(Noise(rng() % 300, i));  // zero-length files included
    EntryHeaderFields f = FileFields("d\\file" + std::to_string(i), contents.back());
    ASSERT_TRUE(w.AddEntry(f, contents.back().data(), contents.back().size())) << w.Error();
  }
  ASSERT_TRUE(w.Finish());
  // At about 150 bytes per file on average, some 60000 bytes of data plus headers need well over
  // 20 volumes of 3000 bytes.
  EXPECT_GT(out.Volumes.size(), 20u);
  std::vector<Found> files = Reassemble(out.Volumes, s.VolumeSize, nullptr, false);
  ASSERT_EQ(files.size(), contents.size());
  for (size_t i = 0; i < files.size(); i++) {
    EXPECT_EQ(files[i].name, "d\\file" + std::to_string(i));
    EXPECT_EQ(files[i].data, contents[i]) << i;
    EXPECT_EQ(files[i].crc, BitCrc32(contents[i]));
  }
}

TEST(WriterVolumes, VolumeTooSmall) {
  std::vector<uint8_t> data = Noise(100, 3);
  {
    // Not even marker, main header and end block fit.
    ArchiveSettings s;
    // 20 bytes is less than the 7 + 13 + 7 = 27 bytes of marker, main header and end block, so
    // Begin itself fails.
    s.VolumeSize = 20;
    MemoryArchiveOutput out;
    ArchiveWriter w(out, s);
    EXPECT_FALSE(w.Begin());
    EXPECT_NE(w.Error().find("too small"), std::string::npos) << w.Error();
  }
  {
    // Room for the archive's own headers but not for one file header and a
    // byte of data: a clear failure, not an endless run of empty volumes.
    ArchiveSettings s;
    // 60 = 27 + 33 leaves no byte for data even with a one-letter name, and this longer name makes
    // the header bigger still.
    s.VolumeSize = 60;
    MemoryArchiveOutput out;
    ArchiveWriter w(out, s);
    ASSERT_TRUE(w.Begin());
    EXPECT_FALSE(w.AddEntry(FileFields("a-rather-long-file-name.txt", data), data.data(), data.size()));
    EXPECT_NE(w.Error().find("cannot hold"), std::string::npos) << w.Error();
    // The refused entry leaves only the first volume, and Finish then reports failure as well.
    EXPECT_EQ(out.Volumes.size(), 1u);
    EXPECT_FALSE(w.Finish());
  }
  {
    // Exactly room for the header and one byte: the file goes one byte per volume.
    ArchiveSettings s;
    // 61 bytes is the 60 bytes of overhead plus one, so the six data bytes need six volumes, each
    // with a one-byte part.
    s.VolumeSize = 7 + 13 + 7 + 33 + 1;
    MemoryArchiveOutput out;
    ArchiveWriter w(out, s);
    ASSERT_TRUE(w.Begin());
    std::vector<uint8_t> small = Noise(6, 4);
    ASSERT_TRUE(w.AddEntry(FileFields("f", small), small.data(), small.size())) << w.Error();
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(out.Volumes.size(), 6u);
    std::vector<Found> files = Reassemble(out.Volumes, s.VolumeSize);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].data, small);
  }
}

TEST(WriterVolumes, EncryptedHeadersAcrossVolumes) {
  ArchiveSettings s;
  s.VolumeSize = 700;
  s.EncryptHeaders = true;
  s.HeaderPassword = "secret";
  // Version 36 must also appear as the byte right after the 7-byte marker and 13-byte main header,
  // at offset 20.
  s.Version = 36;
  MemoryArchiveOutput out;
  ArchiveWriter w(out, s);
  ASSERT_TRUE(w.Begin());
  std::vector<std::vector<uint8_t>> contents;
  for (int i = 0; i < 6; i++) {
    contents.push_back(Noise(250 + 100 * i, 10 + i));
    ASSERT_TRUE(w.AddEntry(FileFields("file" + std::to_string(i), contents.back()), contents.back().data(),
                           contents.back().size()));
  }
  ASSERT_TRUE(w.Finish());
  ASSERT_GT(out.Volumes.size(), 3u);
  for (const auto& v : out.Volumes) {
    // Main header plain with the crypt version; nothing after it in the clear.
    wtest::Volume vol = wtest::WalkVolume(v, "secret", true);
    // With encrypted headers, both bits of 0x0280 must be set in each volume's main flags.
    EXPECT_EQ(vol.mainFlags & 0x0280, 0x0280);
    EXPECT_EQ(v[7 + 13], 36);
    ASSERT_TRUE(vol.ok) << vol.problem;
    for (size_t i = 0; i + 1 < vol.blocks.size(); i++) {
      // Salt, then the header padded to whole cipher blocks, then the data.
      const wtest::Block& b = vol.blocks[i];
      // An encrypted header takes an 8-byte salt plus its length rounded up to 16. A 35-byte
      // header thus takes 8 + 48 = 56 bytes, followed by the packed data and then the next block.
      size_t span = 8 + ((b.h.size() + 15) & ~size_t(15));
      EXPECT_EQ(vol.blocks[i + 1].start, b.start + span + b.packed);
    }
    // Every entry name here starts with "file", so finding that text would mean a name left in the
    // clear.
    EXPECT_EQ(std::string(v.begin(), v.end()).find("file"), std::string::npos);
  }
  std::vector<Found> files = Reassemble(out.Volumes, s.VolumeSize, "secret");
  ASSERT_EQ(files.size(), contents.size());
  for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(files[i].data, contents[i]);
  // With the wrong password no header checks out.
  wtest::Volume wrong = wtest::WalkVolume(out.Volumes[0], "Secret", true);
  // A password differing only in case must either yield no blocks or fail the first header's
  // check.
  EXPECT_TRUE(wrong.blocks.empty() || !wrong.blocks[0].checkOk);
}

// A service block of kind 0x7A named "CMT" is written whole in an unsplit archive. With default
// settings the single volume holds just that block and the end block, whose flags are zero since
// no volume follows.
TEST(WriterVolumes, ServiceBlockComesFirstAndWhole) {
  ArchiveSettings s;
  MemoryArchiveOutput out;
  ArchiveWriter w(out, s);
  ASSERT_TRUE(w.Begin());
  std::vector<uint8_t> text = {'T', 'i', 't', 'l', 'e', '=', 'x'};
  EntryHeaderFields c;
  c.NameField = {'C', 'M', 'T'};
  c.UnpackedSize = text.size();
  c.DataCrc = BitCrc32(text);
  ASSERT_TRUE(w.AddService(c, text.data(), text.size()));
  ASSERT_TRUE(w.Finish());
  wtest::Volume vol = wtest::WalkVolume(out.Volumes[0]);
  ASSERT_TRUE(vol.ok);
  ASSERT_EQ(vol.blocks.size(), 2u);
  EXPECT_EQ(vol.blocks[0].kind, 0x7A);
  EXPECT_EQ(vol.blocks[0].name, "CMT");
  EXPECT_EQ(vol.blocks[0].h.size(), 35u);  // no service data, salt or times after the name
  EXPECT_EQ(vol.blocks[0].data, text);
  EXPECT_EQ(vol.blocks[1].flags, 0);

  // A comment larger than a volume is refused.
  ArchiveSettings small;
  // A 60-byte volume leaves no room beyond the archive's own 27 bytes for a 100-byte service block
  // that must stay whole, so AddService fails.
  small.VolumeSize = 60;
  MemoryArchiveOutput out2;
  ArchiveWriter w2(out2, small);
  ASSERT_TRUE(w2.Begin());
  std::vector<uint8_t> big(100, 'x');
  EXPECT_FALSE(w2.AddService(c, big.data(), big.size()));
}

// The stub is written ahead of the archive, which must then start at an offset equal to the stub's
// size. Sizes 3 and 0x80000 - 15 are rejected, while 0x80000 - 16 is the largest accepted here.
TEST(WriterSfx, StubPlacement) {
  struct Case {
    size_t stubSize;
    bool ok;
  } cases[] = {
      {0, true}, {3, false}, {7, true}, {512, true}, {0x80000 - 16, true}, {0x80000 - 15, false},
  };
  for (const Case& c : cases) {
    ArchiveSettings s;
    s.Stub.assign(c.stubSize, 'M');
    MemoryArchiveOutput out;
    ArchiveWriter w(out, s);
    // Finish runs only after a successful Begin, and Error() explains whichever call failed.
    bool ok = w.Begin() && w.Finish();
    EXPECT_EQ(ok, c.ok) << c.stubSize << ": " << w.Error();
    if (!ok) continue;
    wtest::Volume vol = wtest::WalkVolume(out.Volumes[0]);
    EXPECT_TRUE(vol.ok);
    EXPECT_EQ(vol.archiveStart, c.stubSize);
  }
  // A stub that holds the marker would hide the archive behind it.
  ArchiveSettings s;
  // The stub is zeros with the 7-byte array, its six characters plus the terminator, copied at
  // offset 40. Begin must refuse it with an error mentioning "marker".
  s.Stub.assign(100, 0);
  const char marker[] = "Qel!\x1a\x07";
  memcpy(&s.Stub[40], marker, 7);
  MemoryArchiveOutput out;
  ArchiveWriter w(out, s);
  EXPECT_FALSE(w.Begin());
  EXPECT_NE(w.Error().find("marker"), std::string::npos);
}

// The 300-byte stub uses part of the first 500-byte volume. Adding the 60 bytes of overhead leaves
// 140 bytes of data there, and the rest of the 600 bytes goes to later volumes.
TEST(WriterSfx, StubCountsTowardsTheFirstVolume) {
  ArchiveSettings s;
  s.Stub.assign(300, 'M');
  s.VolumeSize = 500;
  MemoryArchiveOutput out;
  ArchiveWriter w(out, s);
  ASSERT_TRUE(w.Begin());
  std::vector<uint8_t> data = Noise(600, 9);
  ASSERT_TRUE(w.AddEntry(FileFields("f", data), data.data(), data.size()));
  ASSERT_TRUE(w.Finish());
  EXPECT_LE(out.Volumes[0].size(), 500u);
  // Reassemble receives the volume bytes including the stub and relies on WalkVolume to locate the
  // archive after it.
  EXPECT_EQ(std::string(out.Volumes[0].begin(), out.Volumes[0].begin() + 300), std::string(300, 'M'));
  std::vector<Found> files = Reassemble(out.Volumes, s.VolumeSize);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].data, data);
}

}  // namespace

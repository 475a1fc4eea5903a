/*
 * Checks the header builders at the byte level against the naive readers in writer_test_util.h:
 * the main, file and end header layouts, the 64-bit size extension, DOS time packing, the extended
 * time record, and the name field in compact Unicode, UTF-8 and plain form. Each header's check
 * value is recomputed with Check and compared with its first two bytes.
 */
#include <gtest/gtest.h>

#include "pack/header_builder.h"
#include "writer_test_util.h"

using wtest::BitCrc32;
using wtest::Le16;
using wtest::Le32;

namespace {

TimeStamp Time(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s, uint32_t sub) {
  TimeStamp t;
  t.Year = y;
  t.Month = mo;
  t.Day = d;
  t.Hour = h;
  t.Minute = mi;
  t.Second = s;
  t.SubSecond = sub;
  return t;
}

// The check value is the low 16 bits of a CRC-32 over everything after the two-byte check field
// itself.
uint16_t Check(const std::vector<uint8_t>& h) { return static_cast<uint16_t>(BitCrc32(&h[2], h.size() - 2)); }

TEST(WriterHeader, MainHeaderLayout) {
  // The 13 bytes are the check value, type 0x73, flags, the length, and six zero bytes. Passing a
  // crypt version adds one byte at offset 13 and the flag bit 0x0200.
  std::vector<uint8_t> h = BuildMainHeader(0x0008 | 0x0001, false, 0);
  ASSERT_EQ(h.size(), 13u);
  EXPECT_EQ(h[2], 0x73);
  EXPECT_EQ(Le16(&h[3]), 0x0009);
  EXPECT_EQ(Le16(&h[5]), 13);
  for (int i = 7; i < 13; i++) EXPECT_EQ(h[i], 0) << i;
  EXPECT_EQ(Le16(&h[0]), Check(h));

  std::vector<uint8_t> c = BuildMainHeader(0x0080, true, 29);
  ASSERT_EQ(c.size(), 14u);
  EXPECT_EQ(Le16(&c[3]), 0x0280);  // the crypt version flag comes with the byte
  EXPECT_EQ(c[13], 29);
  EXPECT_EQ(Le16(&c[5]), 14);
  EXPECT_EQ(Le16(&c[0]), Check(c));
}

TEST(WriterHeader, FileHeaderFieldOffsets) {
  EntryHeaderFields f;
  f.Flags = 0x0010;
  f.PackedSize = 0x01020304;
  f.UnpackedSize = 0x05060708;
  f.DataCrc = 0xCAFEBABE;
  f.DosTime = 0x586E5A8F;
  f.UnpackVersion = 29;
  f.Method = 0x33;
  f.Attributes = 0x21;
  f.NameField = {'d', 'i', 'r', '\\', 'a', '.', 't', 'x', 't'};
  f.HasSalt = true;
  for (int i = 0; i < 8; i++) f.Salt[i] = static_cast<uint8_t>(0xA0 + i);
  f.ExtendedTimes = {0x00, 0x80};
  std::vector<uint8_t> h = BuildEntryHeader(f);
  // The 32 fixed bytes are followed by the 9-byte name, the 8-byte salt and the 2-byte time
  // record. The builder adds flag bits 0x0400 and 0x1000 by itself when a salt and a time record
  // are present.
  ASSERT_EQ(h.size(), 32u + 9 + 8 + 2);
  EXPECT_EQ(h[2], 0x74);
  EXPECT_EQ(Le16(&h[3]), 0x0010 | 0x0400 | 0x1000);
  EXPECT_EQ(Le16(&h[5]), h.size());
  EXPECT_EQ(Le32(&h[7]), 0x01020304u);
  EXPECT_EQ(Le32(&h[11]), 0x05060708u);
  EXPECT_EQ(h[15], 2);  // Win32 host: attributes are Windows bits
  EXPECT_EQ(Le32(&h[16]), 0xCAFEBABEu);
  EXPECT_EQ(Le32(&h[20]), 0x586E5A8Fu);
  EXPECT_EQ(h[24], 29);
  EXPECT_EQ(h[25], 0x33);
  EXPECT_EQ(Le16(&h[26]), 9);
  EXPECT_EQ(Le32(&h[28]), 0x21u);
  EXPECT_EQ(std::string(h.begin() + 32, h.begin() + 41), "dir\\a.txt");
  EXPECT_EQ(h[41], 0xA0);
  EXPECT_EQ(h[48], 0xA7);
  EXPECT_EQ(Le16(&h[49]), 0x8000);
  EXPECT_EQ(Le16(&h[0]), Check(h));
}

TEST(WriterHeader, LargeSizesMoveTheName) {
  struct Case {
    uint64_t packed, unpacked;
    bool large;
  } cases[] = {
      {100, 0xFFFFFFFEull, false},
      // All ones in the low field alone would read as "size unknown".
      {100, 0xFFFFFFFFull, true},
      {0x123456789ull, 0x2000000000ull, true},
  };
  // When the 0x0100 flag is set, the high halves of the packed and unpacked sizes sit at offsets
  // 32 and 36, and the name moves from 32 to 40. For example, 0x123456789 splits into a low part
  // 0x23456789 and a high part 0x1.
  for (const Case& c : cases) {
    EntryHeaderFields f;
    f.PackedSize = c.packed;
    f.UnpackedSize = c.unpacked;
    f.NameField = {'x'};
    std::vector<uint8_t> h = BuildEntryHeader(f);
    EXPECT_EQ((Le16(&h[3]) & 0x0100) != 0, c.large);
    size_t nameAt = c.large ? 40 : 32;
    ASSERT_EQ(h.size(), nameAt + 1);
    EXPECT_EQ(h[nameAt], 'x');
    uint64_t packed = Le32(&h[7]), unpacked = Le32(&h[11]);
    if (c.large) {
      packed |= static_cast<uint64_t>(Le32(&h[32])) << 32;
      unpacked |= static_cast<uint64_t>(Le32(&h[36])) << 32;
    }
    EXPECT_EQ(packed, c.packed);
    EXPECT_EQ(unpacked, c.unpacked);
    EXPECT_EQ(Le16(&h[0]), Check(h));
  }
}

TEST(WriterHeader, EndHeader) {
  std::vector<uint8_t> h = BuildEndHeader(0x0001);
  ASSERT_EQ(h.size(), 7u);
  EXPECT_EQ(h[2], 0x7B);
  EXPECT_EQ(Le16(&h[3]), 1);
  EXPECT_EQ(Le16(&h[0]), Check(h));
}

TEST(WriterHeader, DosTime) {
  // 2024-03-15 10:20:30: year 44, month 3, day 15, hour 10, minute 20, 15 two-second steps.
  uint32_t expected = (44u << 25) | (3u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;
  EXPECT_EQ(DosTimeOf(Time(2024, 3, 15, 10, 20, 30, 0)), expected);
  EXPECT_EQ(DosTimeOf(Time(2024, 3, 15, 10, 20, 31, 0)), expected);  // odd second: extended times keep it
  // Times before 1980 come out as year field 0, month 1, day 1 and midnight.
  EXPECT_EQ(DosTimeOf(Time(1970, 1, 1, 0, 0, 0, 0)), (1u << 21) | (1u << 16));
}

// Reads the record back by the format's rule: nibble per time, DOS time for
// all but the modification time, k bytes shifted to the top of 24 bits.
struct DecodedTime {
  bool present = false;
  uint32_t dos = 0;
  bool plusOne = false;
  uint32_t sub = 0;
};
// Bits 8, 4 and 3 of each nibble mean "present", "one extra second" and "number of sub-second
// bytes". Reading starts with the top nibble, the modification time. The first byte read is the
// lowest: for 0x123400 with k=2, the bytes 0x34 and 0x12 are shifted by 8 and by 16. The final
// check makes sure no bytes are left over.
std::vector<DecodedTime> DecodeTimes(const std::vector<uint8_t>& r) {
  std::vector<DecodedTime> out(4);
  uint16_t word = Le16(&r[0]);
  size_t p = 2;
  for (int i = 0; i < 4; i++) {
    unsigned nib = (word >> ((3 - i) * 4)) & 0xF;
    if (!(nib & 8)) continue;
    out[i].present = true;
    if (i > 0) {
      out[i].dos = Le32(&r[p]);
      p += 4;
    }
    out[i].plusOne = (nib & 4) != 0;
    unsigned k = nib & 3;
    for (unsigned j = 0; j < k; j++) out[i].sub += static_cast<uint32_t>(r[p++]) << (8 * (j + 3 - k));
  }
  EXPECT_EQ(p, r.size());
  return out;
}

TEST(WriterHeader, ExtendedTimesRoundTrip) {
  struct Case {
    uint32_t second, sub;
    size_t bytes;
  } cases[] = {
      {30, 0, 0}, {31, 0, 0}, {31, 0x010000, 1}, {30, 0x123400, 2}, {59, 9999999, 3}, {0, 0x000001, 3},
  };
  // The cases need 0 to 3 sub-second bytes: 0x010000 needs one, 0x123400 needs two, and 9999999
  // (0x98967F) needs all three. The two-byte word comes before them each time.
  for (const Case& c : cases) {
    TimeStamp m = Time(2023, 7, 1, 12, 0, c.second, c.sub);
    std::vector<uint8_t> r = EncodeExtendedTimes(m, nullptr, nullptr);
    ASSERT_EQ(r.size(), 2 + c.bytes) << c.sub;
    std::vector<DecodedTime> t = DecodeTimes(r);
    EXPECT_TRUE(t[0].present);
    EXPECT_FALSE(t[1].present || t[2].present || t[3].present);
    EXPECT_EQ(t[0].plusOne, (c.second & 1) != 0);
    EXPECT_EQ(t[0].sub, c.sub);
  }
  // Creation and access times come with their own DOS times, in that order.
  TimeStamp m = Time(2023, 7, 1, 12, 0, 1, 5);
  TimeStamp cr = Time(2001, 2, 3, 4, 5, 6, 0x100);
  TimeStamp unset;
  TimeStamp ac = Time(2022, 1, 1, 0, 0, 7, 0x7F0000);
  std::vector<uint8_t> r = EncodeExtendedTimes(m, &cr, &ac);
  std::vector<DecodedTime> t = DecodeTimes(r);
  EXPECT_EQ(Le16(&r[0]) & 0x000F, 0);  // no archiving time
  EXPECT_EQ(t[1].dos, DosTimeOf(cr));
  EXPECT_EQ(t[1].sub, 0x100u);
  EXPECT_FALSE(t[1].plusOne);
  EXPECT_EQ(t[2].dos, DosTimeOf(ac));
  EXPECT_TRUE(t[2].plusOne);
  EXPECT_EQ(t[2].sub, 0x7F0000u);
  // An unset creation time counts as absent, so all but the modification nibble stay zero.
  std::vector<uint8_t> r2 = EncodeExtendedTimes(m, &unset, nullptr);
  EXPECT_EQ(Le16(&r2[0]) & 0x0FFF, 0);
}

TEST(WriterHeader, TestDecoderFollowsTheFormatExamples) {
  // Guards the test's own decoder with the two worked examples of the format.
  const uint8_t a[] = {0x00, 0x00, 0x61, 0x62, 0x63, 0x64};
  // First case: the high byte is 0, and flag byte 0x00 gives four single-byte units, "abcd".
  // Second case: flags 0xC0 start a run; 0x81 has bit 0x80 set, so it covers 1+2 = 3 units, each a
  // narrow byte plus 0x10. That turns "AB!" into "QR1".
  EXPECT_EQ(wtest::CompactDecode(reinterpret_cast<const uint8_t*>(""), a, sizeof a), u"abcd");
  const uint8_t narrow[] = {0x41, 0x42, 0x21, 0};
  const uint8_t b[] = {0x00, 0xC0, 0x81, 0x10};
  EXPECT_EQ(wtest::CompactDecode(narrow, b, sizeof b), u"QR1");
}

TEST(WriterHeader, CompactNamesDecodeToTheWideName) {
  std::u16string longRun(300, u'a');
  std::u16string cyrillicRun;
  for (int i = 0; i < 200; i++) cyrillicRun += static_cast<char16_t>(0x0410 + i % 32);
  const std::u16string names[] = {
      u"r\u00e9sum\u00e9.txt",                 // Latin-1, OEM-representable
      u"dir\\\u041f\u0440\u0438\u0432\u0435\u0442.doc",  // one high byte throughout
      u"\u65e5\u672c\u8a9e\\\u0444\u0430\u0439\u043b",   // two high bytes
      u"a\U0001F600b.txt",                     // surrogate pair
      u"x" + longRun + u"\u00ff",             // runs longer than one command
      cyrillicRun,
      u"\u20ac\u20ac\u20ac-\u0100",
  };
  // The field holds the narrow name, a zero byte, then the encoded part. The narrow copy is padded
  // to 4096 bytes because CompactDecode reads narrow[d] for every position a run covers.
  for (const std::u16string& w : names) {
    std::vector<uint8_t> field;
    bool unicode = false;
    ASSERT_TRUE(EncodeNameField(w, NameEncoding::Compact, field, unicode));
    ASSERT_TRUE(unicode);
    size_t z = 0;
    while (z < field.size() && field[z]) z++;
    ASSERT_LT(z, field.size()) << "no zero byte after the narrow name";
    EXPECT_EQ(z, w.size());  // one OEM byte per unit
    std::vector<uint8_t> narrow(field.begin(), field.begin() + z);
    narrow.resize(4096, 0);
    std::u16string back = wtest::CompactDecode(narrow.data(), &field[z + 1], field.size() - z - 1);
    EXPECT_EQ(back, w);
  }
}

TEST(WriterHeader, CompactNamesAreCompact) {
  // An OEM-representable name costs the high byte, one flag byte and a run.
  std::vector<uint8_t> field;
  bool unicode = false;
  ASSERT_TRUE(EncodeNameField(u"caf\u00e9 cr\u00e8me br\u00fbl\u00e9e.txt", NameEncoding::Compact, field, unicode));
  size_t z = 0;
  while (field[z]) z++;
  // The encoded part after the zero byte must be no longer than 16 bytes for this 24-unit name.
  EXPECT_LE(field.size() - z - 1, 16u);
  // The narrow twin is the OEM spelling.
  EXPECT_EQ(field[3], 0x82);  // e acute in code page 437
}

TEST(WriterHeader, NameFieldForms) {
  std::vector<uint8_t> field;
  bool unicode = true;
  // A name with only ASCII characters gets no Unicode part and is stored as it is, with `unicode`
  // cleared.
  ASSERT_TRUE(EncodeNameField(u"dir\\plain name.txt", NameEncoding::Compact, field, unicode));
  EXPECT_FALSE(unicode);
  EXPECT_EQ(std::string(field.begin(), field.end()), "dir\\plain name.txt");

  std::u16string w = u"\u00c4rger\\\u65e5\u672c.txt";
  ASSERT_TRUE(EncodeNameField(w, NameEncoding::Utf8, field, unicode));
  EXPECT_TRUE(unicode);
  for (uint8_t b : field) EXPECT_NE(b, 0);  // the reader tells UTF-8 by the missing zero byte
  EXPECT_EQ(std::string(field.begin(), field.end()), "\xC3\x84rger\\\xE6\x97\xA5\xE6\x9C\xAC.txt");

  // Names the reader could not hold are refused rather than cut.
  EXPECT_FALSE(EncodeNameField(std::u16string(1024, u'a'), NameEncoding::Compact, field, unicode));
  EXPECT_TRUE(EncodeNameField(std::u16string(1023, u'a'), NameEncoding::Compact, field, unicode));
  EXPECT_FALSE(EncodeNameField(u"", NameEncoding::Compact, field, unicode));
}

TEST(WriterHeader, OemNames) {
  // A character missing from the OEM page is written as '_'.
  EXPECT_EQ(WideToOemName(u"\u00c4b\u00df"), "\x8e" "b\xe1");
  EXPECT_EQ(WideToOemName(u"\u65e5x"), "_x");  // outside the OEM page
}

}  // namespace

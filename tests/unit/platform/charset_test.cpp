#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/paths.h"

namespace {
std::u16string Decode(const std::string& bytes, int size = 64) {
  std::vector<WideChar> out(static_cast<size_t>(size) + 1, 0x7777);
  Utf8ToWide(bytes.c_str(), out.data(), size);
  return std::u16string(out.data());
}
}  // namespace

TEST(Utf8ToWide, Cases) {
  struct Case {
    std::string in;
    int size;
    std::u16string expect;
  } cases[] = {
      {"\x41\xC3\xA9\x42", 64, u"\u0041\u00E9\u0042"},
      {"\x41\x80\x42", 64, u"A"},                        // stray continuation byte stops
      {"\xF0\x9F\x98\x80", 64, u"\xD83D\xDE00"},         // surrogate pair
      {"\xF0\x9F\x98\x80", 2, u""},                      // the pair does not fit beside the terminator
      {"\xF0\x9F\x98\x80", 3, u"\xD83D\xDE00"},
      {"\xC0\x81", 64, u"\x0001"},                       // overlong form decoded as it stands
      {"A\xF4\x90\x80\x80", 64, u"A"},                   // beyond 0x10FFFF
      {"A\xE2\x82", 64, u"A"},                           // incomplete at the end
      {"A\xF8\x80", 64, u"A"},                           // invalid lead byte
      {"abc", 3, u"ab"},                                 // cut at the size
      {"abc", 1, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in, c.size), c.expect) << c.in << " size " << c.size;
}

TEST(Utf8ToWideReplacing, NeverCutsAName) {
  struct Case {
    std::string in;
    int size;
    std::u16string expect;
  } cases[] = {
      {"\x41\xC3\xA9\x42", 64, u"\u0041\u00E9\u0042"},
      {"PWN33\xff\xfe.txt", 64, u"PWN33\uFFFD\uFFFD.txt"},  // each stray byte stands for itself
      {"\x41\x80\x42", 64, u"A\uFFFDB"},
      {"\xC0\xAF", 64, u"\uFFFD\uFFFD"},                       // an overlong slash is no slash
      {"\xED\xA0\x80", 64, u"\uFFFD\uFFFD\uFFFD"},             // an encoded surrogate
      {"A\xF4\x90\x80\x80", 64, u"A\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"A\xE2\x82", 64, u"A\uFFFD\uFFFD"},                      // incomplete at the end
      {"\xF0\x9F\x98\x80!", 64, u"\xD83D\xDE00!"},
      {"\xF0\x9F\x98\x80", 2, u""},                            // the pair does not fit
      {"a\xff", 2, u"a"},                                       // only the size ends it
  };
  for (const Case& c : cases) {
    std::vector<WideChar> out(static_cast<size_t>(c.size) + 1, 0x7777);
    Utf8ToWideReplacing(c.in.c_str(), out.data(), c.size);
    EXPECT_EQ(std::u16string(out.data()), c.expect) << c.in;
    EXPECT_EQ(out[static_cast<size_t>(c.size)], 0x7777) << c.in;
  }
}

TEST(WideToUtf8, LoneSurrogatesBecomeReplacementCharacters) {
  const WideChar text[] = {'a', 0xD800, 'b', 0xDC00, 0xD83D, 0xDE00, 0xDBFF, 0};
  char utf8[32];
  ASSERT_TRUE(WideToUtf8(text, utf8, sizeof utf8));
  EXPECT_STREQ(utf8, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(Utf8ToWide, NeverWritesBeyondSize) {
  WideChar buf[4] = {0x7777, 0x7777, 0x7777, 0x7777};
  Utf8ToWide("\xC3\xA9\xC3\xA9\xC3\xA9", buf, 3);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[3], 0x7777);
}

TEST(WideToUtf8, RoundTripAndTruncation) {
  const WideChar text[] = {'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
  char utf8[32];
  ASSERT_TRUE(WideToUtf8(text, utf8, sizeof utf8));
  EXPECT_STREQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  WideChar back[16];
  Utf8ToWide(utf8, back, 16);
  EXPECT_EQ(std::u16string(back), std::u16string(text));
  // A character that does not fit is left out entirely.
  EXPECT_FALSE(WideToUtf8(text, utf8, 5));
  EXPECT_STREQ(utf8, "A\xC3\xA9");
}

TEST(Charset, AnsiWideRoundTrip) {
  const char ansi[] = "\xC4rger \x80.txt";  // "Ärger €.txt" in code page 1252
  WideChar wide[32];
  ASSERT_TRUE(CharToWide(ansi, wide, 32));
  EXPECT_EQ(wide[0], 0xC4);
  EXPECT_EQ(wide[6], 0x20AC);
  char back[32];
  ASSERT_TRUE(WideToChar(wide, back, sizeof back));
  EXPECT_STREQ(back, ansi);
  // Too small a buffer fails but leaves a terminated string.
  char small[4];
  EXPECT_FALSE(WideToChar(wide, small, sizeof small));
  EXPECT_EQ(small[3], 0);
}

TEST(Charset, OemAnsiConversions) {
  char out[16];
  ConvertOemToAnsi("\x8E\x81\xE1", out);  // Ä ü ß in code page 437
  EXPECT_STREQ(out, "\xC4\xFC\xDF");
  ConvertAnsiToOem("\xC4\xFC\xDF", out);
  EXPECT_STREQ(out, "\x8E\x81\xE1");
  EXPECT_STREQ(OemToCharStatic("a\x94"), "a\xF6");
  EXPECT_EQ(ToUpperOem('a'), 'A');
  EXPECT_EQ(ToUpperOem(0x84), 0x8E);  // ä -> Ä
  EXPECT_EQ(ToUpperOem('1'), '1');
}

TEST(Charset, Comparisons) {
  EXPECT_EQ(CompareNoCase("ReadMe.TXT", "readme.txt"), 0);
  EXPECT_EQ(CompareNoCase("\xC4rger", "\xE4RGER"), 0);  // Ärger / äRGER
  EXPECT_LT(CompareNoCase("abc", "abd"), 0);
  EXPECT_GT(CompareNoCase("abd", "ABC"), 0);
  EXPECT_EQ(CompareNoCaseN("abcX", "ABCy", 3), 0);
  EXPECT_NE(CompareNoCaseN("ab", "abc", 3), 0);
  EXPECT_EQ(CompareBytes("abc", "abd"), -1);
  EXPECT_EQ(CompareBytes("abd", "abc"), -1);
  EXPECT_EQ(CompareBytes("abc", "abc"), 0);
  EXPECT_EQ(CompareBytesN("abcX", "abcY", 3), 0);
  EXPECT_EQ(CompareMemoryBytes("\x01\x02", "\x01\x03", 2), -1);
  EXPECT_EQ(CompareNoCaseWide(u"Stra\u00DFe", u"STRA\u00DFE"), 0);
}

TEST(Charset, ParsingAndPrintable) {
  EXPECT_EQ(ParseDecimal("12ab"), 12u);
  EXPECT_EQ(ParseDecimal("ab"), 0u);
  EXPECT_EQ(ParseDecimal(u"0042x"), 42u);
  EXPECT_TRUE(IsPrintableAscii(""));
  EXPECT_TRUE(IsPrintableAscii("Hello ~\x7F"));
  EXPECT_FALSE(IsPrintableAscii("a\x80"));
  EXPECT_FALSE(IsPrintableAscii("a\tb"));
  EXPECT_FALSE(IsPrintableAscii(u"\u00C4"));
}

TEST(Charset, RawBytes) {
  const WideChar text[] = {0x0041, 0x20AC, 0, 0x0042};
  uint8_t bytes[8];
  memset(bytes, 0xEE, sizeof bytes);
  WideToRawBytes(text, bytes, 4);
  const uint8_t expect[] = {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(memcmp(bytes, expect, 8), 0);
  WideChar back[4] = {9, 9, 9, 9};
  RawBytesToWide(expect, back, 4);
  EXPECT_EQ(back[0], 0x41);
  EXPECT_EQ(back[1], 0x20AC);
  EXPECT_EQ(back[2], 0);
  EXPECT_EQ(back[3], 9);
}

TEST(Charset, BoundedCopies) {
  char d[8];
  memset(d, 'x', sizeof d);
  StrCopyN(d, "abcdef", 3);
  EXPECT_EQ(std::string(d, 4), "abcx");  // no terminator when n is reached first
  StrCopyN(d, "ab", 5);
  EXPECT_STREQ(d, "ab");
  WideChar w[4] = {9, 9, 9, 9};
  WideCopyN(w, u"abc", 2);
  EXPECT_EQ(w[2], 9);
  EXPECT_EQ(EmptyWide(nullptr)[0], 0);
}

// Walks must not split a double-byte character whose trail byte is 0x5C.
class DoubleByteCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = LeadByteTable;
    for (int b = 0x81; b <= 0x9F; b++) LeadByteTable.IsLeadByte[b] = true;
    LeadByteTable.MultiByteCodePage = true;
  }
  void TearDown() override { LeadByteTable = saved_; }
  LeadByteTableRecord saved_;
};

TEST_F(DoubleByteCodePage, TrailBackslashIsNotASeparator) {
  const char name[] = "dir\\\x95\x5C.txt";  // a two-byte character ending in 0x5C
  EXPECT_EQ(PointToName(name), name + 4);
  EXPECT_EQ(FindLastNameChar(name, '\\'), name + 3);
  EXPECT_EQ(FindCharMb("\x95\x5C", '\\'), nullptr);
  char buf[32];
  strcpy(buf, name);
  MakeNameUsable(buf);
  EXPECT_STREQ(buf, name);
  // A lead byte right before the terminator never carries a walk past it.
  const char tail[] = "a\x95";
  EXPECT_EQ(NextChar(tail + 1), tail + 2);
  EXPECT_EQ(PointToLastChar(tail), tail + 1);
}

TEST(Charset, ExactConversionHasNoLookAlikes) {
  InitLeadByteTable();
  const struct {
    std::u16string in;
    const char* out;
    bool exact;
  } cases[] = {
      {u"plain.txt", "plain.txt", true},
      {u"\u00e9t\u00e9", "\xe9t\xe9", true},
      // Full-width dots and backslash: the system's best fit would make "..\x".
      {u"\uff0e\uff0e\uff3cx", "???x", false},
      {u"\u65e5\u672c", "??", false},
  };
  for (const auto& c : cases) {
    char narrow[64];
    EXPECT_EQ(WideToCharExact(reinterpret_cast<const WideChar*>(c.in.c_str()), narrow, sizeof narrow), c.exact);
    EXPECT_STREQ(narrow, c.out);
  }
  char small[3];
  EXPECT_FALSE(WideToCharExact(reinterpret_cast<const WideChar*>(u"abcdef"), small, sizeof small));
}

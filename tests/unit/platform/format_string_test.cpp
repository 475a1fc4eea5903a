/*
 * Checks the bounded formatter in its narrow and UTF-16 forms, and SameConversions, which decides
 * whether a translated format has the same conversions as a reference one. Each test compares a
 * table of inputs against expected results, case by case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/format_string.h"

TEST(FormatString, Conversions) {
  char out[256];
  struct Case {
    std::string got;
    const char* expect;
  };
  // Formats into the shared out buffer and copies the result at once, so each case keeps its own
  // text.
  auto f = [&](const char* fmt, auto... args) {
    FormatString(out, sizeof out, fmt, args...);
    return std::string(out);
  };
  // A null %s prints (null), and a lone % at the end is dropped.
  Case cases[] = {
      {f("Cannot open %s", "a.txt"), "Cannot open a.txt"},
      {f("%d|%i|%u", -42, 7, 4000000000u), "-42|7|4000000000"},
      {f("%x|%X|%#x|%08X", 255u, 255u, 255u, 0xBEEFu), "ff|FF|0xff|0000BEEF"},
      {f("[%5s][%-5s][%.2s]", "ab", "ab", "abcdef"), "[   ab][ab   ][ab]"},
      {f("%c%c|%%|%5d|%-4d|", 'o', 'k', 12, 3), "ok|%|   12|3   |"},
      {f("%I64d %llu", static_cast<long long>(-5000000000LL), 18000000000000000000ULL),
       "-5000000000 18000000000000000000"},
      {f("%lu %zu", 123456UL, static_cast<size_t>(99)), "123456 99"},
      {f("%s", static_cast<const char*>(nullptr)), "(null)"},
      {f("100%"), "100"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expect);
}

TEST(FormatString, BoundsAndLimit) {
  char small[6];
  // The return is the count written, not the length needed: 5 characters fit a 6-byte buffer along
  // with the terminator.
  EXPECT_EQ(FormatString(small, sizeof small, "%s", "abcdefgh"), 5);
  EXPECT_STREQ(small, "abcde");
  std::string big(3000, 'x');
  char out[4096];
  // Output stops at 1024 characters even with a 4096-byte buffer, so the 3000 x's and the ! are
  // cut.
  EXPECT_EQ(FormatString(out, sizeof out, "%s!", big.c_str()), 1024);
  EXPECT_EQ(strlen(out), 1024u);
}

TEST(FormatString, SameConversions) {
  struct Case {
    const char* text;
    const char* reference;
    bool same;
  } cases[] = {
      {"Entpacke %s", "Extracting %s", true},
      {"%s: %d von %u", "%s %d %u", true},
      {"100%% %s", "%s", true},
      {"kein Format", "no format", true},
      {"%s", "no format", false},
      {"", "%s", false},
      {"%s %s", "%s", false},
      {"%d %s", "%s %d", false},  // the same conversions in another order
      {"%llx", "%s", false},
      {"%ls", "%s", false},
      {"%5s", "%s", false},
      {"%n", "%s", false},
      {"%5$s", "%s", false},
      {"100%", "100", false},     // a lone % at the end
      {"% s", "%s", false},
      {"%I64d", "%I64d", true},
      {"%I64d", "%lld", false},
  };
  // Text around conversions is ignored and %% counts as none. The order, flags, widths, length
  // modifiers, positional forms and %n all have to match.
  for (const Case& c : cases) EXPECT_EQ(SameConversions(c.text, c.reference), c.same) << c.text;
}

TEST(FormatString, HugeWidthsStayBounded) {
  char out[64];
  // A width too large to parse is still bounded by the 64-byte buffer, giving 63 characters.
  EXPECT_EQ(FormatString(out, sizeof out, "%99999999999999999999d|", 7), 63);
  EXPECT_EQ(FormatString(out, sizeof out, "%.99999999999999999999s|", "ab"), 3);
  EXPECT_STREQ(out, "ab|");
}

// The UTF-16 formatter: "%s" widens an ANSI (1252 here) argument, "%ls"
// takes a UTF-16 one, numbers and bounds as in the narrow one.
TEST(FormatString, WideFormats) {
  WideChar out[64];
  const std::u16string format = u"\u05D7 %s %ls %d %-4s| %%";
  // 20 UTF-16 units: the ANSI argument widens to 4 units, and %-4s pads ab with two spaces.
  EXPECT_EQ(FormatString(out, 64, format.c_str(), "caf\xE9", u"\u65E5\u672C", -7, "ab"), 20);
  EXPECT_EQ(std::u16string(out), u"\u05D7 caf\u00E9 \u65E5\u672C -7 ab  | %");
  // A 5-unit buffer keeps 4 units plus the terminator.
  EXPECT_EQ(FormatString(out, 5, format.c_str(), "x", u"y", 1, "z"), 4);
  EXPECT_EQ(std::u16string(out), u"\u05D7 x ");
  // A unit that merely ends in a byte of the reference is not that byte.
  EXPECT_TRUE(SameConversions(u"\u05D0 %s \u05D1", "Extracting %s"));
  // The low byte of 0x0173 is 0x73, an s, yet the unit is not read as %s.
  EXPECT_FALSE(SameConversions(u"%\u0173", "%s"));
  EXPECT_FALSE(SameConversions(u"%s %s", "%s"));
  EXPECT_FALSE(SameConversions(u"%ls", "%s"));
}

#include <gtest/gtest.h>

#include <string>

#include "core/messages.h"
#include "platform/containers.h"
#include "ui/html_text.h"

namespace {
const std::u16string kStyle = u"<style>body{font-family:\"Arial\";font-size:12;}</style>";

std::u16string Take(WideChar* p) {
  EXPECT_NE(p, nullptr);
  std::u16string r = p ? p : u"";
  HeapRelease(p);
  return r;
}
std::u16string Plain(const std::u16string& text) { return Take(HtmlToPlain(text.c_str())); }
std::u16string ToHtml(const std::u16string& text) { return Take(PlainToHtml(text.c_str())); }
// What the plain fallback shows of a text: HTML as it is, plain text by way of
// the HTML it would be shown as.
std::u16string Shown(const std::u16string& text) {
  return HasClosingTag(text.c_str()) ? Plain(text) : Plain(ToHtml(text));
}
std::string Utf8(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) {
    if (c < 0x80) {
      r += static_cast<char>(c);
    } else {
      char b[8];
      snprintf(b, sizeof b, "<%04X>", c);
      r += b;
    }
  }
  return r;
}
}  // namespace

TEST(HtmlText, HasClosingTag) {
  const std::u16string far(17, u'x');
  struct Case {
    std::u16string text;
    bool expected;
  } cases[] = {
      {u"", false},
      {u"plain text", false},
      {u"<b>bold</b>", true},
      {u"</>", true},
      {u"< /b>", false},
      {u"<b>never closed", false},
      {u"</" + far + u">", true},    // ">" at position 19 from the "<"
      {u"</" + far + u"x>", false},  // position 20 is too far
      {u"a </" + far, false},        // ends after "</": nothing read beyond it
      {u"x</", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasClosingTag(c.text.c_str()), c.expected) << Utf8(c.text);
}

TEST(HtmlText, PlainToHtmlKeepsEveryBreakAndBlank) {
  struct Case {
    std::u16string text, body;
  } cases[] = {
      {u"", u""},
      {u"one line", u"one line"},
      {u"a  b", u"a &nbsp;b"},
      {u"  lead", u"&nbsp;&nbsp;lead"},
      {u"l1\r\nl2", u"l1<br>l2"},
      {u"l1\r\n\r\nl2", u"l1<br><br>l2"},
      {u"l1\nl2\rl3\r\n", u"l1<br>l2<br>l3<br>"},  // every form of break counts once
      {u"x\r\n indented", u"x<br>&nbsp;indented"},
      {u"tab\tx \u05D0", u"tab\tx \u05D0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHtml(c.text), kStyle + c.body) << Utf8(c.text);
}

TEST(HtmlText, PlainTextIsShownAsWritten) {
  EXPECT_EQ(Shown(u"LICENCE\r\n\r\nYou may use\nthis program.\r\n\r\n\r\n1. Terms"),
            u"LICENCE\r\n\r\nYou may use\r\nthis program.\r\n\r\n\r\n1. Terms");
  EXPECT_EQ(Shown(u"a  b\r\n  c"), u"a \u00A0b\r\n\u00A0\u00A0c");
  // Several Text commands are joined with "<br>", which stays a break.
  EXPECT_EQ(Shown(u"first<br>second & third"), u"first\r\nsecond & third");
  EXPECT_EQ(Shown(u"3 < 4 and 5 > 2"), u"3 < 4 and 5 > 2");
}

TEST(HtmlText, HtmlToPlainBlocksAndWhitespace) {
  struct Case {
    std::u16string text, expected;
  } cases[] = {
      {u"<p>one</p><p>two</p>", u"one\r\n\r\ntwo\r\n\r\n"},
      {u"x<BR>y<Br/>z</P>", u"x\r\ny\r\nz\r\n\r\n"},
      {u"\r\nfirst\r\n  second</b>", u"first second"},
      {u"<h1>Licence</h1>Use it.<h2>Terms</h2>", u"Licence\r\n\r\nUse it.\r\n\r\nTerms\r\n\r\n"},
      {u"<ul><li>one</li> <li>two</ul>after</b>", u"\u2022 one\r\n\u2022 two\r\n\r\nafter"},
      {u"<div>a</div><div>b</div>", u"a\r\nb\r\n"},
      {u"<table><tr><td>k</td><td>v</td></tr><tr><td>x</td></tr></table>", u"k\tv\r\nx\r\n\r\n"},
      {u"<pre>a  b\n  c</pre>d</b>", u"a  b\r\n  c\r\n\r\nd"},
      {u"a<hr>b<blockquote>q</blockquote>", u"a\r\n\r\nb\r\n\r\nq\r\n\r\n"},
      {u"many     blanks</b>", u"many blanks"},
      {u"line <br> next</b>", u"line\r\nnext"},
      // Contents that are not shown.
      {u"<head><title>T</title><style>p{}</style></head><body>text</body>", u"text"},
      {u"<html><head><title>T</title><body>x</body></html>", u"x"},  // a head ends at the body
      {u"<SCRIPT>if (a</b) x();</Script>shown</b>", u"shown"},
      {u"<style>never closed</b>", u""},
      {u"a<!-- <p>hidden</p> -->b</b>", u"ab"},
      {u"a<!-- never closed</b>", u"a"},
      {u"<!DOCTYPE html><p>x</p>", u"x\r\n\r\n"},
      // Tags that are not tags, and tags that do not end.
      {u"x < y, 1<2</b>", u"x < y, 1<2"},
      {u"<a title='1 > 0' href=x>link</a>", u"link"},
      {u"<img alt=don't>ok</b>", u"ok"},
      {u"x<unclosed tag</b", u"x"},
      {u"<p title=\"never closed>x</p>", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(Plain(c.text)), Utf8(c.expected)) << Utf8(c.text);
}

TEST(HtmlText, HtmlToPlainReferences) {
  struct Case {
    std::u16string text, expected;
  } cases[] = {
      {u"this notice &amp; the copyright</b>", u"this notice & the copyright"},
      {u"&lt;tag&gt; &quot;q&quot; &apos;a&apos;</b>", u"<tag> \"q\" 'a'"},
      {u"&copy; 2026 &mdash; &euro;5 &hellip;</b>", u"\u00A9 2026 \u2014 \u20AC5 \u2026"},
      {u"a&nbsp;&nbsp;b</b>", u"a\u00A0\u00A0b"},
      {u"&#65;&#x42;&#X43;&#68</b>", u"ABCD"},
      {u"&#x1F600;</b>", u"\U0001F600"},
      {u"&#x10FFFF;</b>", u"\U0010FFFF"},
      // References that name no character are shown as a browser shows them.
      {u"&#0;&#xD800;&#xDFFF;&#x110000;</b>", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {u"&#99999999999999999999999999999999;x</b>", u"\uFFFDx"},
      // Not references: kept as written.
      {u"&unknown; &amp &# &#x; & x</b>", u"&unknown; &amp &# &#x; & x"},
      {u"&verylongname;</b>", u"&verylongname;"},
      {u"a&#32;&#32;&#10;b</b>", u"a b"},  // whitespace by reference folds like any other
      {u"tail &</b>", u"tail &"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(Plain(c.text)), Utf8(c.expected)) << Utf8(c.text);
  // A plain text's ampersands are its own.
  EXPECT_EQ(Plain(u"a &amp; b"), u"a &amp; b");
}

// The default help text is HTML already and stays a bulleted list.
TEST(HtmlText, DefaultHelpText) {
  std::u16string help;
  for (int id = 150; id <= 155; id++) {
    help += u' ';
    for (const char* p = EnglishText(id); *p; p++) help += static_cast<char16_t>(static_cast<unsigned char>(*p));
  }
  ASSERT_TRUE(HasClosingTag(help.c_str()));
  const std::u16string shown = Plain(help);
  EXPECT_EQ(shown.find(u"\u2022 Press Install button to start extraction.\r\n"), 0u) << Utf8(shown);
  EXPECT_NE(shown.find(u"\u2022 Use Browse button"), std::u16string::npos) << Utf8(shown);
  EXPECT_NE(shown.find(u"\u2022 If the destination folder"), std::u16string::npos) << Utf8(shown);
}

TEST(HtmlText, HostileTextsStayBounded) {
  // Large and repetitive: each must come back (linear work, no overflow of
  // the output's worst case).
  const size_t n = 2 * 1024 * 1024;
  struct Case {
    std::u16string unit;
  } cases[] = {{u"<p>"}, {u"\n"}, {u"<li>"}, {u"&#x10FFFF;"}, {u"<"}, {u"<!--"}, {u"<a title='"}, {u"&"},
               {u"</b>\r\n"}, {u"<style>"}};
  for (const Case& c : cases) {
    std::u16string text;
    while (text.size() < n) text += c.unit;
    WideChar* plain = HtmlToPlain(text.c_str());
    ASSERT_NE(plain, nullptr) << Utf8(c.unit);
    EXPECT_LE(WideLength(plain), 2 * text.size() + 8) << Utf8(c.unit);
    HeapRelease(plain);
    WideChar* html = PlainToHtml(text.c_str());
    ASSERT_NE(html, nullptr);
    HeapRelease(html);
  }
  // Lone surrogates pass through unchanged; the UTF-8 step replaces them.
  EXPECT_EQ(Plain(u"\xD800x\xDC00</b>"), u"\xD800x\xDC00");
}

TEST(HtmlText, ComposeDocument) {
  const std::u16string head =
      u"<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
  struct Case {
    std::u16string text, expected;
  } cases[] = {
      {u"<b>bold</b>", head + u"<b>bold</b></html>"},
      // A text with its own html element is not wrapped in a second one.
      {u"  <HTML><body>x</body></html>", head + u"<body>x</body></html>"},
      // Plain text becomes HTML, the document's own tags included.
      {u"a  b\r\n\r\nc \u05D0", kStyle + head + u"a &nbsp;b<br><br>c \u05D0</html>"},
      {u"", kStyle + head + u"</html>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Take(ComposeDocument(c.text.c_str())), c.expected) << Utf8(c.text);
}

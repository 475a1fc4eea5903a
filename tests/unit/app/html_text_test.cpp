#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/messages.h"
#include "platform/containers.h"
#include "ui/html_text.h"

namespace {
const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

std::string Plain(const std::string& text) {
  char* p = HtmlToPlain(text.c_str());
  EXPECT_NE(p, nullptr);
  std::string r = p ? p : "";
  HeapRelease(p);
  return r;
}

std::string ToHtml(const std::string& text) {
  std::vector<char> buffer(HtmlBufferSize(text.size()));
  std::copy(text.begin(), text.end(), buffer.begin());
  EXPECT_TRUE(PlainToHtml(buffer.data(), buffer.size()));
  return buffer.data();
}

// The rules read forward, one character at a time, into a separate string.
std::string ReferenceToHtml(const std::string& t) {
  std::string out = kStyle;
  for (size_t i = 0; i < t.size();) {
    auto pair = [&](size_t p) { return p + 1 < t.size() && t[p] == '\r' && t[p + 1] == '\n'; };
    if (pair(i)) {
      size_t k = 0;
      while (pair(i + 2 * k)) k++;
      if (k == 1) out += "\r\n";
      for (size_t j = 1; j < k; j++) out += "<br>";
      i += 2 * k;
      continue;
    }
    out += (t[i] == ' ' && i > 0 && t[i - 1] == ' ') ? std::string("&nbsp;") : std::string(1, t[i]);
    i++;
  }
  return out;
}
}  // namespace

TEST(HtmlText, HasClosingTag) {
  const std::string far(17, 'x');
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"", false},
      {"plain text", false},
      {"<b>bold</b>", true},
      {"</>", true},
      {"< /b>", false},
      {"<b>never closed", false},
      {"</" + far + ">", true},          // ">" at position 19 from the "<"
      {"</" + far + "x>", false},        // position 20 is too far
      {"a </" + far, false},             // ends after "</": nothing read beyond it
      {"x</", false},
      {"</\n>", true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasClosingTag(c.text.c_str()), c.expected) << c.text;
}

TEST(HtmlText, PlainToHtml) {
  struct Case {
    const char* text;
    const char* body;
  } cases[] = {
      {"", ""},
      {"one line", "one line"},
      {"a  b", "a &nbsp;b"},
      {"a   b", "a &nbsp;&nbsp;b"},
      {"  lead", " &nbsp;lead"},
      {"l1\r\nl2", "l1\r\nl2"},                  // a single break stays
      {"l1\r\n\r\nl2", "l1<br>l2"},              // k pairs give k - 1 "<br>"
      {"l1\r\n\r\n\r\nl2", "l1<br><br>l2"},
      {"\n\r\n\r\n", "\n<br>"},
      {"\r\r\n\r\n", "\r<br>"},
      {"end\r\n", "end\r\n"},
      {"tab\t\tx\n\ny", "tab\t\tx\n\ny"},        // only blanks and CR LF pairs change
  };
  for (const Case& c : cases) EXPECT_EQ(ToHtml(c.text), kStyle + c.body) << c.text;
}

TEST(HtmlText, PlainToHtmlMatchesTheForwardRulesAndFitsItsBuffer) {
  std::mt19937 rng(7);
  const char alphabet[] = {' ', '\r', '\n', 'a'};
  for (int round = 0; round < 3000; round++) {
    std::string text(rng() % 40, 'a');
    for (char& c : text) c = alphabet[rng() % 4];
    EXPECT_EQ(ToHtml(text), ReferenceToHtml(text)) << round;
  }
  // The worst case, all blanks, fills the documented buffer size.
  std::string blanks(1000, ' ');
  EXPECT_EQ(ToHtml(blanks).size(), kStyle.size() + 1 + 999 * 6);
}

TEST(HtmlText, PlainToHtmlRefusesATooSmallBuffer) {
  char buffer[63] = "a  b";  // needs 54 + 9 + 1
  EXPECT_FALSE(PlainToHtml(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "a  b");
  char exact[60] = "a b";  // 54 bytes of style, 3 of text, the terminator
  EXPECT_TRUE(PlainToHtml(exact, kStyle.size() + 4));
  EXPECT_EQ(exact, kStyle + "a b");
}

TEST(HtmlText, HtmlToPlain) {
  const std::string far(19, 'x');
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      // HTML (a closing tag somewhere): entities dropped, line breaks as blanks.
      {"a &amp; b</b>", "a b"},
      {"<p>one</p><p>two</p>", "one\r\n\r\ntwo\r\n\r\n"},
      {"x<BR>y<Br>z</P>", "x\r\ny\r\nz\r\n\r\n"},
      {"\r\nfirst\r\nsecond</b>", "first second"},
      {"a \r\n b</i>", "a b"},
      {"<STYLE>p{color:red}</Style>text</b>", "text"},
      {"<style>never closed</b>", ""},
      {"x<unclosed tag</b", "x"},
      {"a & b;</b>", "a "},                       // "& b;" reads as an entity
      {"&" + far + ";</b>", "&" + far + ";"},     // the semicolon is 20 away: kept
      {"&" + far.substr(1) + ";</b>", ""},
      {"tail &amp</b>", "tail &amp"},
      {"many     blanks</b>", "many blanks"},
      // Plain text: line breaks and ampersands stay, tags still go.
      {"a &amp; b", "a &amp; b"},
      {"l1\r\nl2", "l1\r\nl2"},
      {"a<br>b<x>c", "a\r\nbc"},
      {"3 < 4 but 5 > 2", "3 2"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Plain(c.text), c.expected) << c.text;
}

// The two texts the viewer shows most: the default help text, which is HTML
// already, and a plain comment, which the fallback first turns into HTML.
TEST(HtmlText, FallbackTexts) {
  std::string help;
  for (int id = 150; id <= 155; id++) help += std::string(" ") + EnglishText(id);
  ASSERT_TRUE(HasClosingTag(help.c_str()));
  EXPECT_EQ(Plain(help),
            " Press Install button to start extraction.\r\n\r\n"
            " Use Browse button to select the destination folder from the folders tree. It can be also entered "
            "manually.\r\n\r\n"
            " If the destination folder does not exist, it will be created automatically before extraction.");

  std::string comment = "Welcome  to\r\nthe setup.\r\n\r\nPress Install &amp; go.";
  ASSERT_FALSE(HasClosingTag(comment.c_str()));
  EXPECT_EQ(Plain(ToHtml(comment)), "Welcome to the setup.\r\nPress Install go.");
}

TEST(HtmlText, ComposeDocument) {
  const std::string head = "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
  struct Case {
    const char* text;
    bool utf8;
    std::string expected;
  } cases[] = {
      {"<b>bold</b>", true, head + "<b>bold</b></html>"},
      {"<b>bold</b>", false, "<html><b>bold</b></html>"},
      // A text with its own html element is not wrapped in a second one.
      {"  <HTML><body>x</body></html>", true, head + "<body>x</body></html>"},
      {"<html>x</html>", false, "<html>x</html>"},
      // Plain text becomes HTML, the document's own tags included.
      {"a  b\r\n\r\nc", false, kStyle + "<html>a &nbsp;b<br>c</html>"},
      {"plain", true, kStyle + head + "plain</html>"},
      {"", false, kStyle + "<html></html>"},
  };
  for (const Case& c : cases) {
    std::vector<char> out(HtmlBufferSize(strlen(c.text)) - 3);
    size_t charset = ComposeDocument(c.text, c.utf8, out.data(), out.size());
    EXPECT_EQ(std::string(out.data()), c.expected) << c.text;
    if (c.utf8) {
      EXPECT_EQ(std::string(out.data() + charset, 5), "utf-8") << c.text;
    } else {
      EXPECT_EQ(charset, 0u) << c.text;
    }
  }
  // The worst case still fits the documented buffer: blanks only.
  std::string blanks(500, ' ');
  std::vector<char> out(HtmlBufferSize(blanks.size()) - 3);
  ComposeDocument(blanks.c_str(), true, out.data(), out.size());
  EXPECT_EQ(std::string(out.data()), kStyle + head + " " + [] {
    std::string s;
    for (int i = 0; i < 499; i++) s += "&nbsp;";
    return s;
  }() + "</html>");
}

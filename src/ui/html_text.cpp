#include "ui/html_text.h"

#include <cstdint>

#include "platform/containers.h"

namespace {
const char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const char kDocumentStart[] = "<html>";
const char kUtf8Head[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
const char kDocumentEnd[] = "</html>";

WideChar Lower(WideChar c) { return c >= 'A' && c <= 'Z' ? static_cast<WideChar>(c + 32) : c; }
bool IsLetter(WideChar c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; }
bool IsAlnum(WideChar c) { return IsLetter(c) || IsDigit(c); }
bool IsSpace(WideChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// `tag` is lowercase ASCII; the text may end before it does.
bool StartsWithNoCase(const WideChar* text, const char* tag) {
  for (; *tag; text++, tag++)
    if (Lower(*text) != static_cast<WideChar>(*tag)) return false;
  return true;
}

// A bounded writer: the buffers are sized for the worst case, and a put past
// the end is dropped rather than trusted to that arithmetic.
struct Output {
  WideChar* Data;
  size_t Used = 0, Capacity;

  explicit Output(size_t capacity)
      : Data(capacity ? static_cast<WideChar*>(HeapAllocate((capacity + 1) * sizeof(WideChar))) : nullptr),
        Capacity(capacity) {}
  // Without a buffer it only counts.
  void Put(WideChar c) {
    if (!Data)
      Used++;
    else if (Used < Capacity)
      Data[Used++] = c;
  }
  void Put(const char* s) {
    while (*s) Put(static_cast<WideChar>(static_cast<uint8_t>(*s++)));
  }
  void Put(const WideChar* s) {
    while (*s) Put(*s++);
  }
  void PutCodePoint(uint32_t c) {
    if (c >= 0x10000) {
      Put(static_cast<WideChar>(0xD800 + ((c - 0x10000) >> 10)));
      c = 0xDC00 + (c & 0x3FF);
    }
    Put(static_cast<WideChar>(c));
  }
  WideChar Last(size_t back = 1) const { return Used >= back ? Data[Used - back] : 0; }
  bool AtLineStart() const { return Used == 0 || Last() == '\n'; }
  WideChar* Finish() {
    if (Data) Data[Used] = 0;
    return Data;
  }
};

// Named references a licence or readme is likely to hold, in one string
// (the stub's size counts); others stay as written.
const char kEntityNames[] = "amp\0" "lt\0" "gt\0" "quot\0" "apos\0" "nbsp\0" "copy\0" "reg\0" "trade\0" "hellip\0" "mdash\0" "ndash\0" "laquo\0" "raquo\0" "lsquo\0" "rsquo\0" "ldquo\0" "rdquo\0" "bdquo\0" "bull\0" "middot\0" "euro\0" "pound\0" "yen\0" "cent\0" "sect\0" "para\0" "deg\0" "times\0" "plusmn\0" "shy";
const uint16_t kEntityCodes[] = {'&', '<', '>', '"', '\'', 0xA0, 0xA9, 0xAE, 0x2122, 0x2026, 0x2014, 0x2013, 0xAB, 0xBB, 0x2018, 0x2019, 0x201C, 0x201D, 0x201E, 0x2022, 0xB7, 0x20AC, 0xA3, 0xA5, 0xA2, 0xA7, 0xB6, 0xB0, 0xD7, 0xB1, 0xAD};

// The index of `name` in a list of names each ended by a zero, or -1.
int FindName(const char* list, size_t count, const char* name) {
  for (size_t i = 0; i < count; i++) {
    size_t k = 0;
    while (list[k] && list[k] == name[k]) k++;
    if (!list[k] && !name[k]) return static_cast<int>(i);
    while (*list++) {
    }
  }
  return -1;
}

// Reads a character reference at text[i] == '&'. Returns the position after
// it with the character in `code`, or i when it is none (the "&" is then
// text). A numeric one that names no character gives U+FFFD, as a browser
// shows it.
size_t ReadReference(const WideChar* text, size_t i, uint32_t& code) {
  size_t j = i + 1;
  if (text[j] == '#') {
    j++;
    const bool hex = Lower(text[j]) == 'x';
    if (hex) j++;
    const size_t digits = j;
    uint32_t value = 0;
    for (;; j++) {
      WideChar c = Lower(text[j]);
      uint32_t d = IsDigit(c) ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
      if (d == 99) break;
      // Saturates: a thousand digits cost their reading and nothing more.
      value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + d;
    }
    if (j == digits) return i;
    if (text[j] == ';') j++;
    code = value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? 0xFFFD : value;
    return j;
  }
  char name[8];
  size_t n = 0;
  for (; n < sizeof name - 1 && IsAlnum(text[j + n]); n++) name[n] = static_cast<char>(text[j + n]);
  name[n] = 0;
  if (n == 0 || text[j + n] != ';') return i;
  const int found = FindName(kEntityNames, sizeof kEntityCodes / sizeof kEntityCodes[0], name);
  if (found < 0) return i;
  code = kEntityCodes[found];
  return j + n + 1;
}

enum class Block : uint8_t { None, Break, Line, Paragraph, Item, Cell, Pre, Skip, Head };

const char kBlockNames[] =
    "br\0p\0ul\0ol\0dl\0blockquote\0table\0hr\0pre\0div\0tr\0dt\0dd\0center\0li\0td\0th\0script\0style\0"
    "title\0head";
const Block kBlockKinds[] = {Block::Break, Block::Paragraph, Block::Paragraph, Block::Paragraph, Block::Paragraph,
                             Block::Paragraph, Block::Paragraph, Block::Paragraph, Block::Pre, Block::Line,
                             Block::Line, Block::Line, Block::Line, Block::Line, Block::Item, Block::Cell,
                             Block::Cell, Block::Skip, Block::Skip, Block::Skip, Block::Head};

Block BlockOf(const char* name) {
  if (name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && !name[2]) return Block::Paragraph;
  const int found = FindName(kBlockNames, sizeof kBlockKinds, name);
  return found < 0 ? Block::None : kBlockKinds[found];
}

// The position of the first of `a` or `b` (lowercase) at or after i, or n.
size_t FindNoCase(const WideChar* text, size_t i, size_t n, const char* a, const char* b = nullptr) {
  for (; i < n; i++)
    if (StartsWithNoCase(text + i, a) || (b && StartsWithNoCase(text + i, b))) return i;
  return n;
}

class PlainWriter {
 public:
  PlainWriter(const WideChar* text, size_t n, bool html) : text_(text), n_(n), html_(html), out_(2 * n + 8) {}

  WideChar* Run() {
    if (!out_.Data) return nullptr;
    for (size_t i = 0; i < n_;) {
      const WideChar c = text_[i];
      if (c == '<') {
        i = Tag(i);
      } else if ((c == '\r' || c == '\n') && (!html_ || pre_)) {
        // As written: each break, whatever its form, is one CR LF.
        i += c == '\r' && text_[i + 1] == '\n' ? 2 : 1;
        Break();
      } else if (c == '&' && html_) {
        uint32_t code = 0;
        size_t next = ReadReference(text_, i, code);
        if (next == i) {
          Text('&');
          i++;
        } else {
          Text(code);
          i = next;
        }
      } else {
        Text(c);
        i++;
      }
    }
    return out_.Finish();
  }

 private:
  void Text(uint32_t c) {
    if (html_ && !pre_ && IsSpace(static_cast<WideChar>(c)) && c < 0x80) {
      // HTML folds blanks and line breaks into one blank, none at a line start.
      if (!out_.AtLineStart() && out_.Last() != ' ') out_.Put(' ');
      return;
    }
    out_.PutCodePoint(c);
  }
  void Break() {
    if (html_ && !pre_ && out_.Last() == ' ') out_.Used--;
    out_.Put("\r\n");
  }
  void Line() {
    if (!out_.AtLineStart()) Break();
  }
  // Leaves one empty line before what follows (none at the very start).
  void Paragraph() {
    if (out_.Used == 0) return;
    Line();
    if (!(out_.Last(1) == '\n' && out_.Last(3) == '\n')) Break();
  }

  // At a "<": a tag, a comment, or (not followed by a letter, "/" or "!") a
  // "<" of the text. Returns the position after what it read.
  size_t Tag(size_t i) {
    size_t j = i + 1;
    if (text_[j] == '!') {
      if (StartsWithNoCase(text_ + j, "!--")) {
        size_t end = FindNoCase(text_, j + 3, n_, "-->");
        return end < n_ ? end + 3 : n_;
      }
    } else {
      const bool closing = text_[j] == '/';
      if (closing) j++;
      if (!closing && !IsLetter(text_[j])) {
        Text('<');
        return i + 1;
      }
      char name[12];
      size_t k = 0;
      for (; IsAlnum(text_[j]); j++)
        if (k < sizeof name - 1) name[k++] = static_cast<char>(Lower(text_[j]));
      name[k] = 0;
      // Attributes: a ">" inside a quoted value does not end the tag.
      WideChar quote = 0;
      bool afterEquals = false;
      for (; j < n_; j++) {
        const WideChar c = text_[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '>') {
          break;
        } else if (afterEquals && (c == '"' || c == '\'')) {
          quote = c;
        } else if (c == '=') {
          afterEquals = true;
          continue;
        }
        if (!IsSpace(c)) afterEquals = false;
      }
      if (j >= n_) return n_;  // an unterminated tag takes the rest with it
      j++;
      Act(BlockOf(name), name, closing, j);
      return j;
    }
    // "<!DOCTYPE ...>" and the like.
    while (j < n_ && text_[j] != '>') j++;
    return j < n_ ? j + 1 : n_;
  }

  void Act(Block kind, const char* name, bool closing, size_t& j) {
    switch (kind) {
      case Block::Break:
        Break();
        break;
      case Block::Line:
        Line();
        break;
      case Block::Paragraph:
        Paragraph();
        break;
      case Block::Pre:
        Paragraph();
        pre_ = !closing;
        break;
      case Block::Item:
        Line();
        if (!closing) out_.Put(u"\x2022 ");
        break;
      case Block::Cell:
        if (!closing && !out_.AtLineStart() && out_.Last() != '\t') {
          if (out_.Last() == ' ') out_.Used--;
          out_.Put('\t');
        }
        break;
      case Block::Skip:
      case Block::Head:
        if (!closing) j = Skip(j, name, kind == Block::Head);
        break;
      case Block::None:
        break;
    }
  }

  // Contents that are not shown: up to the closing tag, or to the end when
  // there is none. A head also ends where the body begins.
  size_t Skip(size_t j, const char* name, bool head) {
    char end[16] = "</";
    size_t k = 2;
    for (; *name && k < sizeof end - 1; name++) end[k++] = *name;
    end[k] = 0;
    j = FindNoCase(text_, j, n_, end, head ? "<body" : nullptr);
    if (j < n_ && text_[j + 1] == '/')
      while (j < n_ && text_[j++] != '>') {
      }
    return j;
  }

  const WideChar* text_;
  size_t n_;
  bool html_;
  bool pre_ = false;
  Output out_;
};
}  // namespace

bool HasClosingTag(const WideChar* text) {
  size_t n = WideLength(text);
  for (size_t i = 0; i + 1 < n; i++) {
    if (text[i] != '<' || text[i + 1] != '/') continue;
    for (size_t k = i + 2; k <= i + 19 && k < n; k++)
      if (text[k] == '>') return true;
  }
  return false;
}

// Two passes: the first only measures (a long text must not cost six times
// its size in memory), the second writes.
WideChar* PlainToHtml(const WideChar* text) {
  Output out(0);
  for (int pass = 0; pass < 2; pass++) {
    if (pass) {
      out = Output(out.Used);
      if (!out.Data) return nullptr;
    }
    out.Put(kStyle);
    bool lineStart = true;
    for (size_t i = 0; text[i]; i++) {
      const WideChar c = text[i];
      if (c == '\r' || c == '\n') {
        if (c == '\r' && text[i + 1] == '\n') i++;
        out.Put("<br>");
        lineStart = true;
        continue;
      }
      if (c == ' ' && (lineStart || text[i - 1] == ' '))
        out.Put("&nbsp;");
      else
        out.Put(c);
      lineStart = false;
    }
  }
  return out.Finish();
}

WideChar* HtmlToPlain(const WideChar* text) {
  const size_t n = WideLength(text);
  return PlainWriter(text, n, HasClosingTag(text)).Run();
}

WideChar* ComposeDocument(const WideChar* text) {
  const size_t n = WideLength(text);
  Output out(n + sizeof kDocumentStart + sizeof kUtf8Head + sizeof kDocumentEnd);
  if (!out.Data) return nullptr;
  out.Put(kDocumentStart);
  out.Put(kUtf8Head);
  const WideChar* body = text;
  while (*body == ' ') body++;
  if (StartsWithNoCase(body, kDocumentStart)) {
    out.Put(body + sizeof kDocumentStart - 1);
  } else {
    out.Put(text);
    out.Put(kDocumentEnd);
  }
  WideChar* document = out.Finish();
  if (HasClosingTag(text)) return document;
  WideChar* html = PlainToHtml(document);
  HeapRelease(document);
  return html;
}

#include "ui/html_text.h"

#include <cstring>

#include "platform/containers.h"

namespace {
const char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
constexpr size_t kStyleLength = sizeof kStyle - 1;

// `tag` is lowercase; the text may end before it does.
bool StartsWithNoCase(const char* text, const char* tag) {
  for (; *tag; text++, tag++) {
    char a = *text;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != *tag) return false;
  }
  return true;
}

bool IsLineBreakPair(const char* p) { return p[0] == '\r' && p[1] == '\n'; }

const char kDocumentStart[] = "<html>";
const char kUtf8Head[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
const char kUtf8HeadEnd[] = "utf-8\"></head>";
const char kDocumentEnd[] = "</html>";
}  // namespace

bool HasClosingTag(const char* text) {
  size_t n = strlen(text);
  for (size_t i = 0; i + 1 < n; i++) {
    if (text[i] != '<' || text[i + 1] != '/') continue;
    for (size_t k = i + 2; k <= i + 19 && k < n; k++)
      if (text[k] == '>') return true;
  }
  return false;
}

// The output never gets shorter than the input over any prefix (a run of k
// line-break pairs gives 4 * (k - 1) >= 2 * k bytes for k >= 2), so filling
// the buffer from its end never overwrites input that is still to be read.
bool PlainToHtml(char* text, size_t capacity) {
  const size_t n = strlen(text);
  auto runLength = [](size_t pairs) -> size_t { return pairs >= 2 ? 4 * (pairs - 1) : 2; };
  auto isRepeatedBlank = [&](size_t i) { return text[i] == ' ' && i > 0 && text[i - 1] == ' '; };
  size_t total = kStyleLength;
  for (size_t i = 0; i < n;) {
    if (IsLineBreakPair(text + i)) {
      size_t k = 1;
      while (IsLineBreakPair(text + i + 2 * k)) k++;
      total += runLength(k);
      i += 2 * k;
    } else {
      total += isRepeatedBlank(i) ? 6 : 1;
      i++;
    }
  }
  if (total + 1 > capacity) return false;

  // Runs are found again from their ends: pairs cannot overlap ("\r" is not
  // "\n"), so a run of pairs is the same run read in either direction.
  char* out = text + total;
  *out = 0;
  for (size_t i = n; i > 0;) {
    if (i >= 2 && IsLineBreakPair(text + i - 2)) {
      size_t start = i - 2;
      while (start >= 2 && IsLineBreakPair(text + start - 2)) start -= 2;
      size_t k = (i - start) / 2;
      out -= runLength(k);
      if (k == 1)
        memcpy(out, "\r\n", 2);
      else
        for (size_t j = 0; j + 1 < k; j++) memcpy(out + 4 * j, "<br>", 4);
      i = start;
    } else {
      i--;
      if (isRepeatedBlank(i)) {
        out -= 6;
        memcpy(out, "&nbsp;", 6);
      } else {
        *--out = text[i];
      }
    }
  }
  memcpy(text, kStyle, kStyleLength);
  return true;
}

char* HtmlToPlain(const char* text) {
  const size_t n = strlen(text);
  char* result = static_cast<char*>(HeapAllocate(n + 1));
  if (!result) return nullptr;
  const bool html = HasClosingTag(text);
  size_t o = 0;
  auto endsWithBlank = [&] { return o > 0 && result[o - 1] == ' '; };
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '<') {
      if (StartsWithNoCase(text + i, "</p>")) {
        memcpy(result + o, "\r\n\r\n", 4);
        o += 4;
      } else if (StartsWithNoCase(text + i, "<br>")) {
        memcpy(result + o, "\r\n", 2);
        o += 2;
      }
      const char* p = text + i + 1;
      if (StartsWithNoCase(text + i, "<style>")) {
        for (p = text + i + 7; *p && !StartsWithNoCase(p, "</style>"); p++) {
        }
        p = *p ? p + 8 : p;
      } else {
        while (*p && *p != '>') p++;
        if (*p) p++;
      }
      i = static_cast<size_t>(p - text);
      continue;
    }
    if (html && (c == '\r' || c == '\n')) {
      if (o > 0 && !endsWithBlank()) result[o++] = ' ';
      i++;
      continue;
    }
    if (html && c == '&') {
      size_t k = 1;
      while (k <= 19 && i + k < n && text[i + k] != ';') k++;
      if (k <= 19 && i + k < n) {
        i += k + 1;
        continue;
      }
    }
    if (!(c == ' ' && endsWithBlank())) result[o++] = c;
    i++;
  }
  result[o] = 0;
  return result;
}

size_t ComposeDocument(const char* text, bool utf8Head, char* out, size_t capacity) {
  const bool isHtml = HasClosingTag(text);
  size_t used = 0;
  auto append = [&](const char* piece) {
    size_t n = strlen(piece);
    if (used + n >= capacity) n = used + 1 < capacity ? capacity - used - 1 : 0;
    memcpy(out + used, piece, n);
    used += n;
    out[used] = 0;
  };
  out[0] = 0;
  append(kDocumentStart);
  size_t charset = 0;
  if (utf8Head) {
    append(kUtf8Head);
    charset = used;
    append(kUtf8HeadEnd);
  }
  const char* body = text;
  while (*body == ' ') body++;
  if (StartsWithNoCase(body, kDocumentStart)) {
    append(body + strlen(kDocumentStart));
  } else {
    append(text);
    append(kDocumentEnd);
  }
  // The style line goes in front of everything, so the name moves with it.
  if (!isHtml && PlainToHtml(out, capacity) && utf8Head) charset += kStyleLength;
  return charset;
}

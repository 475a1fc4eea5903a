#include "ui/html_text.h"

#include <cstdlib>
#include <cstring>

namespace {
bool StartsWithNoCase(const char* text, const char* tag) {
  for (; *tag; text++, tag++) {
    char a = *text, b = *tag;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != b) return false;
  }
  return true;
}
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

void PlainToHtml(char* text) {
  static const char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
  size_t n = strlen(text);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (!copy) return;
  memcpy(copy, text, n + 1);
  char* out = text;
  memcpy(out, kStyle, sizeof kStyle - 1);
  out += sizeof kStyle - 1;
  for (size_t i = 0; i < n;) {
    if (copy[i] == '\r' && copy[i + 1] == '\n') {
      size_t k = 0;
      while (copy[i + 2 * k] == '\r' && copy[i + 2 * k + 1] == '\n') k++;
      if (k >= 2) {
        for (size_t j = 0; j + 1 < k; j++) {
          memcpy(out, "<br>", 4);
          out += 4;
        }
        i += 2 * k;
        continue;
      }
      *out++ = '\r';
      *out++ = '\n';
      i += 2;
      continue;
    }
    if (copy[i] == ' ' && i > 0 && copy[i - 1] == ' ') {
      memcpy(out, "&nbsp;", 6);
      out += 6;
    } else {
      *out++ = copy[i];
    }
    i++;
  }
  *out = 0;
  free(copy);
}

char* HtmlToPlain(const char* text) {
  size_t n = strlen(text);
  char* result = static_cast<char*>(malloc(n + 1));
  if (!result) return nullptr;
  bool html = HasClosingTag(text);
  size_t o = 0;
  auto endsWithBlank = [&] { return o > 0 && result[o - 1] == ' '; };
  for (size_t i = 0; i < n;) {
    char c = text[i];
    if (c == '<') {
      if (StartsWithNoCase(text + i, "</p>")) {
        memcpy(result + o, "\r\n\r\n", 4);
        o += 4;
      } else if (StartsWithNoCase(text + i, "<br>")) {
        memcpy(result + o, "\r\n", 2);
        o += 2;
      }
      if (StartsWithNoCase(text + i, "<style>")) {
        const char* end = nullptr;
        for (const char* p = text + i + 7; *p; p++)
          if (StartsWithNoCase(p, "</style>")) {
            end = p + 8;
            break;
          }
        i = end ? static_cast<size_t>(end - text) : n;
      } else {
        const char* close = strchr(text + i, '>');
        i = close ? static_cast<size_t>(close - text) + 1 : n;
      }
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
      if (k <= 19 && i + k < n && text[i + k] == ';') {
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

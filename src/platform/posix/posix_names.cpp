#include "platform/posix/posix_names.h"

#include <cstring>

#include "platform/disk_file.h"
#include "platform/file_system.h"

namespace {

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-8 of one code point into out; the number of bytes.
int PutUtf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}
}  // namespace

bool ToSystemName(const char* name, const WideChar* wideName, char* out) {
  WideChar wide[MaxNameLength];
  out[0] = 0;
  // A name beyond the limit is refused rather than cut: a shortened name
  // could be another file.
  if (UseWideName(wideName)) {
    if (WideLength(wideName) >= MaxNameLength) return false;
    WideCopy(wide, wideName);
  } else {
    if (!name || !*name || strlen(name) >= MaxNameLength) return false;
    CharToWide(name, wide, MaxNameLength);
  }
  // At most 4 bytes per code point: MaxNameLength units fit in SystemNameSize.
  char* p = out;
  for (const WideChar* s = wide; *s; s++) {
    uint32_t c = *s;
    if (IsHighSurrogate(c) && IsLowSurrogate(s[1])) {
      c = ((c - 0xD800) << 10) + (s[1] - 0xDC00) + 0x10000;
      s++;
    } else if (c == EscapedBackslash) {
      *p++ = '\\';
      continue;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      *p++ = static_cast<char>(c - 0xDC00);
      continue;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = 0xFFFD;  // UTF-8 cannot carry it
    } else if (c == '\\') {
      c = '/';
    }
    p += PutUtf8(c, p);
  }
  *p = 0;
  return out[0] != 0;
}

void FromSystemName(const char* utf8, WideChar* out, int size) {
  Utf8ToWideEscaped(utf8, out, size);
  for (WideChar* p = out; *p; p++) {
    if (*p == '\\')
      *p = EscapedBackslash;
    else if (*p == '/')
      *p = '\\';
  }
}

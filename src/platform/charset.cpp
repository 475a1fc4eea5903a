/*
 * Helpers for narrow strings in the current code page and for WideChar UTF-16 strings. NextChar
 * and the name searches read the shared LeadByteTable on every call, so it must describe the
 * active code page before they run. Three UTF-8 decoders differ in how they handle bad input: one
 * stops, one replaces and one escapes. DecodeUtf8Char backs the replacing and escaping forms, and
 * WideToUtf8 goes the other way. The rest are bounded copies, searches, comparisons and number
 * parsing on zero-terminated strings.
 */
#include "platform/charset.h"

#include <cstring>

LeadByteTableRecord LeadByteTable;

const char* NextChar(const char* p) {
  // A lead byte right before the terminator must not carry the walk past it.
  if (LeadByteTable.IsLeadByte[static_cast<uint8_t>(*p)] && p[1] != 0) return p + 2;
  return p + 1;
}
char* NextChar(char* p) { return const_cast<char*>(NextChar(static_cast<const char*>(p))); }

const char* FindCharMb(const char* s, int c) {
  for (; *s; s = NextChar(s)) {
    // A lead byte is stepped over together with its trail byte, so a trail byte equal to `c` is
    // never reported.
    if (LeadByteTable.IsLeadByte[static_cast<uint8_t>(*s)]) continue;
    if (static_cast<uint8_t>(*s) == static_cast<uint8_t>(c)) return s;
  }
  return nullptr;
}

const char* FindLastCharMb(const char* s, int c) {
  const char* found = nullptr;
  for (; *s; s = NextChar(s)) {
    if (LeadByteTable.IsLeadByte[static_cast<uint8_t>(*s)]) continue;
    if (static_cast<uint8_t>(*s) == static_cast<uint8_t>(c)) found = s;
  }
  return found;
}

const char* FindNameChar(const char* s, int c) {
  // In a single-byte code page every byte is a character, so the C library search gives the same
  // answer.
  return LeadByteTable.MultiByteCodePage ? FindCharMb(s, c) : strchr(s, c);
}
const char* FindLastNameChar(const char* s, int c) {
  return LeadByteTable.MultiByteCodePage ? FindLastCharMb(s, c) : strrchr(s, c);
}

// The result lives in a static buffer that the next call overwrites; the source is cut to 1023
// bytes first.
const char* OemToCharStatic(const char* source) {
  static char buffer[1024];
  char temp[1024];
  StrCopyBounded(temp, source, sizeof temp);
  ConvertOemToAnsi(temp, buffer);
  return buffer;
}

// Stops at the first malformed sequence and keeps what was decoded before it. A missing
// continuation byte, the terminator included, fails the check before any later byte is read.
void Utf8ToWide(const char* source, WideChar* dest, int destSize) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(source);
  int n = destSize - 1;
  if (n < 0) return;  // no room even for the terminator
  auto cont = [](uint8_t c) { return (c & 0xC0) == 0x80; };
  while (*s != 0) {
    uint32_t b = *s++;
    uint32_t cp;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      if (!cont(s[0])) break;
      cp = ((b & 0x1F) << 6) | (s[0] & 0x3F);
      s += 1;
    } else if ((b & 0xF0) == 0xE0) {
      if (!cont(s[0]) || !cont(s[1])) break;
      cp = ((b & 0x0F) << 12) | ((s[0] & 0x3Fu) << 6) | (s[1] & 0x3F);
      s += 2;
    } else if ((b & 0xF8) == 0xF0) {
      if (!cont(s[0]) || !cont(s[1]) || !cont(s[2])) break;
      cp = ((b & 0x07) << 18) | ((s[0] & 0x3Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3F);
      s += 3;
    } else {
      break;
    }
    // `n` counts free units: with destSize 3 only two characters fit. A code point above 0xFFFF
    // needs two units and is dropped whole when only one is left.
    if (--n < 0) break;
    if (cp > 0xFFFF) {
      if (--n < 0) break;
      if (cp > 0x10FFFF) break;
      *dest++ = static_cast<WideChar>(((cp - 0x10000) >> 10) + 0xD800);
      *dest++ = static_cast<WideChar>((cp & 0x3FF) + 0xDC00);
    } else {
      *dest++ = static_cast<WideChar>(cp);
    }
  }
  *dest = 0;
}

// On failure `length` stays 1, so callers can skip one byte. Lead bytes C0, C1 and F5 up are
// refused, as are overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates and anything
// above 0x10FFFF.
int32_t DecodeUtf8Char(const uint8_t* s, int& length) {
  length = 1;
  uint32_t b = s[0];
  if (b < 0x80) return static_cast<int32_t>(b);
  int extra;
  uint32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    cp = b & 0x07;
  } else {
    return -1;
  }
  for (int i = 1; i <= extra; i++) {
    if ((s[i] & 0xC0) != 0x80) return -1;  // a terminator ends the check here too
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  length = extra + 1;
  return static_cast<int32_t>(cp);
}

namespace {
void DecodeUtf8(const char* source, WideChar* dest, int destSize, bool escape) {
  if (destSize <= 0) return;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(source);
  int left = destSize - 1;
  while (*s != 0) {
    int length;
    int32_t cp = DecodeUtf8Char(s, length);
    // A bad byte becomes U+FFFD, or in escape mode 0xDC00 plus the byte (0xFF gives 0xDCFF), and
    // the walk moves on by one byte.
    if (cp < 0) cp = escape ? 0xDC00 + *s : 0xFFFD;
    int units = cp > 0xFFFF ? 2 : 1;
    // A character that does not fit whole ends the output, so no half surrogate pair is written.
    if (units > left) break;
    if (units == 2) {
      *dest++ = static_cast<WideChar>(((cp - 0x10000) >> 10) + 0xD800);
      *dest++ = static_cast<WideChar>((cp & 0x3FF) + 0xDC00);
    } else {
      *dest++ = static_cast<WideChar>(cp);
    }
    left -= units;
    s += length;
  }
  *dest = 0;
}
}  // namespace

void Utf8ToWideReplacing(const char* source, WideChar* dest, int destSize) {
  DecodeUtf8(source, dest, destSize, false);
}

void Utf8ToWideEscaped(const char* source, WideChar* dest, int destSize) {
  DecodeUtf8(source, dest, destSize, true);
}

// Returns false when the output was cut short; it is still terminated and never ends
// mid-character. A valid pair is combined (D83D DE00 gives 0x1F600, four bytes), and a lone
// surrogate becomes U+FFFD in three bytes.
bool WideToUtf8(const WideChar* source, char* dest, int destSize) {
  if (destSize <= 0) return false;
  int left = destSize - 1;
  bool complete = true;
  while (*source) {
    uint32_t c = *source++;
    if (c >= 0xD800 && c <= 0xDBFF && *source >= 0xDC00 && *source <= 0xDFFF) {
      c = ((c - 0xD800) << 10) + (*source - 0xDC00) + 0x10000;
      source++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    uint8_t buf[4];
    int len;
    if (c < 0x80) {
      buf[0] = static_cast<uint8_t>(c);
      len = 1;
    } else if (c < 0x800) {
      buf[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      buf[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      len = 2;
    } else if (c < 0x10000) {
      buf[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      buf[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      buf[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      len = 3;
    } else {
      buf[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      buf[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      buf[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      buf[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      len = 4;
    }
    if (len > left) {
      complete = false;
      break;
    }
    memcpy(dest, buf, static_cast<size_t>(len));
    dest += len;
    left -= len;
  }
  *dest = 0;
  return complete;
}

// Low byte first; the terminator is copied when met within `count` units, but none is added
// otherwise.
void WideToRawBytes(const WideChar* source, uint8_t* dest, int count) {
  for (int i = 0; i < count; i++) {
    dest[2 * i] = static_cast<uint8_t>(source[i] & 0xFF);
    dest[2 * i + 1] = static_cast<uint8_t>(source[i] >> 8);
    if (source[i] == 0) break;
  }
}

void RawBytesToWide(const uint8_t* source, WideChar* dest, int count) {
  for (int i = 0; i < count; i++) {
    dest[i] = static_cast<WideChar>(source[2 * i] | (source[2 * i + 1] << 8));
    if (dest[i] == 0) break;
  }
}

const WideChar* EmptyWide(const WideChar* p) {
  static const WideChar empty[1] = {0};
  return p ? p : empty;
}

// These give only 0 or -1, so they test equality and cannot be used for ordering.
int CompareBytes(const char* a, const char* b) { return strcmp(a, b) == 0 ? 0 : -1; }
int CompareBytesN(const char* a, const char* b, size_t n) { return strncmp(a, b, n) == 0 ? 0 : -1; }
int CompareMemoryBytes(const void* a, const void* b, size_t n) { return memcmp(a, b, n) == 0 ? 0 : -1; }
int CompareWide(const WideChar* a, const WideChar* b) {
  for (; *a == *b; a++, b++)
    if (*a == 0) return 0;
  return -1;
}

// Reads digits up to the first non-digit; an empty or non-numeric string gives 0.
uint32_t ParseDecimal(const char* s) {
  uint32_t v = 0;
  for (; IsDigit(static_cast<uint8_t>(*s)); s++) v = v * 10 + static_cast<uint32_t>(*s - '0');
  return v;
}
uint32_t ParseDecimal(const WideChar* s) {
  uint32_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) v = v * 10 + static_cast<uint32_t>(*s - '0');
  return v;
}

// 0x7F counts as printable here, and an empty string passes.
bool IsPrintableAscii(const char* s) {
  for (; *s; s++) {
    uint8_t c = static_cast<uint8_t>(*s);
    if (c < 0x20 || c > 0x7F) return false;
  }
  return true;
}
bool IsPrintableAscii(const WideChar* s) {
  for (; *s; s++)
    if (*s < 0x20 || *s > 0x7F) return false;
  return true;
}

size_t WideLength(const WideChar* s) {
  const WideChar* p = s;
  while (*p) p++;
  return static_cast<size_t>(p - s);
}
WideChar* WideCopy(WideChar* dest, const WideChar* source) {
  WideChar* d = dest;
  while ((*d++ = *source++) != 0) {
  }
  return dest;
}
// Unlike strncpy the rest is not padded, and nothing terminates `dest` when `source` has `n` or
// more units.
WideChar* WideCopyN(WideChar* dest, const WideChar* source, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dest[i] = source[i];
    if (source[i] == 0) break;
  }
  return dest;
}
// `dest` must already be terminated and have room for both strings.
WideChar* WideAppend(WideChar* dest, const WideChar* source) {
  WideCopy(dest + WideLength(dest), source);
  return dest;
}
const WideChar* WideFindChar(const WideChar* s, WideChar c) {
  for (; *s; s++)
    if (*s == c) return s;
  return nullptr;
}
const WideChar* WideFindLastChar(const WideChar* s, WideChar c) {
  const WideChar* found = nullptr;
  for (; *s; s++)
    if (*s == c) found = s;
  return found;
}
// Returns the first character of `s` that occurs anywhere in `set`.
const WideChar* WideFindAny(const WideChar* s, const WideChar* set) {
  for (; *s; s++)
    if (WideFindChar(set, *s)) return s;
  return nullptr;
}
char* StrCopyN(char* dest, const char* source, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dest[i] = source[i];
    if (source[i] == 0) break;
  }
  return dest;
}
// Copies at most size-1 bytes and always terminates when size is not 0.
void StrCopyBounded(char* dest, const char* source, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  for (; i + 1 < size && source[i]; i++) dest[i] = source[i];
  dest[i] = 0;
}
void WideCopyBounded(WideChar* dest, const WideChar* source, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  for (; i + 1 < size && source[i]; i++) dest[i] = source[i];
  dest[i] = 0;
}

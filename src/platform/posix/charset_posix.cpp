// Code-page services of a Western Windows system: ANSI 1252, OEM 437.
#include <cstring>

#include "platform/charset.h"
#include "platform/posix/code_page_tables.h"

namespace {
// Bytes below 0x80 map to themselves; any other byte indexes the 128-entry high table at b - 0x80.
uint16_t AnsiToUnicode(uint8_t b) { return b < 0x80 ? b : codepage::kAnsiHigh[b - 0x80]; }

// '?' for a character the ANSI page lacks, as WideCharToMultiByte's default.
int UnicodeToAnsi(uint32_t u) {
  if (u < 0x80) return static_cast<int>(u);
  for (int i = 0; i < 128; i++)
    if (codepage::kAnsiHigh[i] == u) return 0x80 + i;
  // The -1 marks a character the page lacks: WideToChar writes '?' for it and WideToCharExact
  // fails on it.
  return -1;
}

// Upper case of an ANSI character, as CharUpperA does for code page 1252.
uint8_t UpperAnsi(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
  // The run 0xE0..0xFE moves down by 0x20 (0xE9 -> 0xC9), except 0xF7, which is left as it is.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 0x20);
  switch (c) {
    // These lower-case codes sit outside that run, each 0x10 above its upper case (0x9A -> 0x8A);
    // 0xFF maps to 0x9F.
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

uint32_t UpperWide(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  // The upper case of 0xFF lies outside Latin-1, at U+0178.
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs: upper case on the even code in most runs, on the
    // odd code between U+0139 and U+0148 and between U+0179 and U+017E.
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // In an odd-upper run an even code drops by one (U+013A -> U+0139); otherwise an odd code
    // drops by one (U+0101 -> U+0100).
    if (oddUpper) return (c & 1) ? c : c - 1;
    return (c & 1) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  // This run moves down by 0x50, unlike the 0x20 just above (U+0451 -> U+0401).
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}
}  // namespace

void InitLeadByteTable() {
  // A single-byte page: no lead bytes, but the table is still filled.
  for (bool& b : LeadByteTable.IsLeadByte) b = false;
  LeadByteTable.MultiByteCodePage = false;
}

bool WideToChar(const WideChar* source, char* dest, int destSize) {
  if (destSize <= 0) return false;
  int i = 0;
  for (; source[i]; i++) {
    // One slot is always kept for the terminator: with destSize 4 and "abcde", "abc" is written
    // and false returned.
    if (i + 1 >= destSize) {
      dest[i] = 0;
      return false;
    }
    uint32_t u = source[i];
    int b = UnicodeToAnsi(u);
    dest[i] = static_cast<char>(b < 0 ? '?' : b);
  }
  dest[i] = 0;
  return true;
}

bool WideToCharExact(const WideChar* source, char* dest, int destSize) {
  // The text is converted first, so dest holds '?' for unmapped characters even when this then
  // returns false.
  if (!WideToChar(source, dest, destSize)) return false;
  for (int i = 0; source[i]; i++)
    if (UnicodeToAnsi(source[i]) < 0) return false;
  return true;
}

bool CharToWide(const char* source, WideChar* dest, int destSize) {
  if (destSize <= 0) return false;
  int i = 0;
  for (; source[i]; i++) {
    if (i + 1 >= destSize) {
      dest[i] = 0;
      return false;
    }
    dest[i] = AnsiToUnicode(static_cast<uint8_t>(source[i]));
  }
  dest[i] = 0;
  return true;
}

void ConvertOemToAnsi(const char* source, char* dest) {
  size_t i = 0;
  for (; source[i]; i++) dest[i] = static_cast<char>(codepage::kOemToAnsi[static_cast<uint8_t>(source[i])]);
  dest[i] = 0;
}

void ConvertAnsiToOem(const char* source, char* dest) {
  size_t i = 0;
  for (; source[i]; i++) dest[i] = static_cast<char>(codepage::kAnsiToOem[static_cast<uint8_t>(source[i])]);
  dest[i] = 0;
}

uint8_t ToUpperOem(uint8_t c) {
  // An OEM byte is upper-cased by a round trip: OEM to ANSI, upper case there, then back to OEM.
  return codepage::kAnsiToOem[UpperAnsi(codepage::kOemToAnsi[c])];
}

uint8_t ToUpperAnsi(uint8_t c) { return UpperAnsi(c); }

namespace {
int CompareFolded(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    uint8_t ca = UpperAnsi(static_cast<uint8_t>(a[i])), cb = UpperAnsi(static_cast<uint8_t>(b[i]));
    // The order follows the upper-cased byte values of the code page, not any alphabet.
    if (ca != cb) return ca < cb ? -1 : 1;
    // Equal and zero means both strings ended together.
    if (ca == 0) return 0;
  }
  return 0;
}
}  // namespace

// The largest size_t stands for no count limit, so only the terminators stop the comparison.
int CompareNoCase(const char* a, const char* b) { return CompareFolded(a, b, static_cast<size_t>(-1)); }
int CompareNoCaseN(const char* a, const char* b, int n) {
  // A count of zero or less compares nothing and reports the strings equal.
  return n <= 0 ? 0 : CompareFolded(a, b, static_cast<size_t>(n));
}
int CompareNoCaseWide(const WideChar* a, const WideChar* b) {
  // There is no length bound; both strings must be terminated.
  for (;; a++, b++) {
    uint32_t ca = UpperWide(*a), cb = UpperWide(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

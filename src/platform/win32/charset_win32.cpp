/*
 * Text conversion and comparison on Windows through the system's code-page calls: UTF-16 to and
 * from the ANSI page, a chosen code page to UTF-16, OEM and ANSI translation and upper case, and
 * locale comparison without case. WideChar is reinterpreted as wchar_t, which the static assert
 * ties to the same size. InitLeadByteTable fills the shared lead-byte table from the current ANSI
 * page.
 */
#include <windows.h>

#include <cstring>

#include "platform/charset.h"

static_assert(sizeof(wchar_t) == sizeof(WideChar), "UTF-16 wchar_t expected");

namespace {
const wchar_t* W(const WideChar* p) { return reinterpret_cast<const wchar_t*>(p); }
wchar_t* W(WideChar* p) { return reinterpret_cast<wchar_t*>(p); }
}  // namespace

void InitLeadByteTable() {
  CPINFO info;
  // True when a character of the ANSI page can take more than one byte.
  LeadByteTable.MultiByteCodePage = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  for (int b = 0; b < 256; b++) LeadByteTable.IsLeadByte[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) != 0;
}

bool WideToChar(const WideChar* source, char* dest, int destSize) {
  // A size of zero or less writes nothing.
  if (destSize <= 0) return false;
  if (WideCharToMultiByte(CP_ACP, 0, W(source), -1, dest, destSize, nullptr, nullptr) != 0) return true;
  // A result that did not fit is left unterminated by the system.
  dest[destSize - 1] = 0;
  return false;
}

bool WideToCharExact(const WideChar* source, char* dest, int destSize) {
  if (destSize <= 0) return false;
  BOOL usedDefault = FALSE;
  // Characters without an exact form become ? and set usedDefault, so the result is false while
  // dest still holds the converted text.
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, W(source), -1, dest, destSize, "?", &usedDefault) != 0)
    return !usedDefault;
  // Code pages such as UTF-8 take neither the flag nor a default character;
  // they have no best fit to fear.
  if (GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER) return WideToChar(source, dest, destSize);
  dest[destSize - 1] = 0;
  return false;
}

bool CharToWide(const char* source, WideChar* dest, int destSize) {
  if (destSize <= 0) return false;
  if (MultiByteToWideChar(CP_ACP, 0, source, -1, W(dest), destSize) != 0) return true;
  dest[destSize - 1] = 0;
  return false;
}

int CodePageToWide(int codePage, const char* source, size_t length, WideChar* dest, int destSize) {
  // The length must leave a unit for the terminator; the result is the count of units written
  // without it, or -1 on failure, and an empty input gives an empty string and 0.
  if (destSize <= 0 || length >= static_cast<size_t>(destSize)) return -1;
  int n = length == 0 ? 0 : MultiByteToWideChar(static_cast<UINT>(codePage), 0, source, static_cast<int>(length), W(dest), destSize - 1);
  if (n <= 0 && length != 0) return -1;
  dest[n] = 0;
  return n;
}

void ConvertOemToAnsi(const char* source, char* dest) { OemToCharA(source, dest); }
void ConvertAnsiToOem(const char* source, char* dest) { CharToOemA(source, dest); }

// The byte goes through the ANSI page for upper case and back to OEM.
uint8_t ToUpperOem(uint8_t c) {
  char ch = static_cast<char>(c);
  char ansi = 0;
  OemToCharBuffA(&ch, &ansi, 1);
  // A value whose high word is zero makes CharUpperA convert one character.
  uintptr_t upper = reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<uint8_t>(ansi)))));
  char up = static_cast<char>(upper & 0xFF);
  char oem = 0;
  CharToOemBuffA(&up, &oem, 1);
  return static_cast<uint8_t>(oem);
}

uint8_t ToUpperAnsi(uint8_t c) {
  uintptr_t upper = reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>(c))));
  return static_cast<uint8_t>(upper & 0xFF);
}

int CompareNoCase(const char* a, const char* b) {
  // CompareStringA returns 1, 2 or 3 for less, equal or greater, so subtracting 2 gives -1, 0 or
  // 1; a failed call gives -2.
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, -1, b, -1) - 2;
}

int CompareNoCaseN(const char* a, const char* b, int n) {
  // A count of zero or less compares as equal.
  if (n <= 0) return 0;
  // Counts beyond a terminator would let the system read past the string.
  int la = static_cast<int>(strnlen(a, static_cast<size_t>(n)));
  int lb = static_cast<int>(strnlen(b, static_cast<size_t>(n)));
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, la, b, lb) - 2;
}

int CompareNoCaseWide(const WideChar* a, const WideChar* b) {
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, W(a), -1, W(b), -1) - 2;
}

/*
 * Converts UTF-16 text to a given code page by a size query and then the conversion, failing when
 * any character lacks an exact form there.
 */
#include <windows.h>

#include "platform/code_page.h"

bool WideToCodePage(int codePage, const WideChar* text, size_t length, std::string& out) {
  out.clear();
  // Empty text succeeds only for a code page the system knows.
  if (length == 0) return IsValidCodePage(static_cast<UINT>(codePage)) != 0;
  // Keeps the length within the int the system call takes.
  if (length > 0x7FFFFFF) return false;
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(static_cast<UINT>(codePage), WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(length),
                              nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return false;
  out.resize(static_cast<size_t>(n));
  n = WideCharToMultiByte(static_cast<UINT>(codePage), WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(length), &out[0],
                          n, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(n));
  return true;
}

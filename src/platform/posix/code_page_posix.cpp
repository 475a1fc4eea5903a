#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "platform/code_page.h"

// The C library's converters know the Windows code pages as "CP<number>".
bool WideToCodePage(int codePage, const WideChar* text, size_t length, std::string& out) {
  out.clear();
  char name[16];
  snprintf(name, sizeof name, "CP%d", codePage);
  iconv_t cd = iconv_open(name, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string input;
  input.reserve(length * 2);
  for (size_t i = 0; i < length; i++) {
    input += static_cast<char>(text[i] & 0xFF);
    input += static_cast<char>(text[i] >> 8);
  }
  out.resize(length * 4 + 16);
  char* in = input.empty() ? nullptr : &input[0];
  size_t inLeft = input.size();
  char* dest = &out[0];
  size_t destLeft = out.size();
  bool ok = iconv(cd, &in, &inLeft, &dest, &destLeft) != static_cast<size_t>(-1) && inLeft == 0;
  // Code pages with shift states end with a reset sequence.
  ok = ok && iconv(cd, nullptr, nullptr, &dest, &destLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) {
    out.clear();
    return false;
  }
  out.resize(out.size() - destLeft);
  return true;
}

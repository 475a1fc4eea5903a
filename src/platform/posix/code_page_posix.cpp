/*
 * Converts between UTF-16 text and a numbered Windows code page. WideToCodePage turns the wide
 * units into little-endian bytes and converts them through iconv in one call, failing as a whole
 * on any unit it cannot convert. CodePageToWide sends page 0 to CharToWide and 65001 to
 * Utf8ToWideReplacing, and decodes any other page through iconv, putting U+FFFD in place of each
 * byte it cannot decode.
 */
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <string>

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
    // Low byte first, as UTF-16LE expects.
    input += static_cast<char>(text[i] & 0xFF);
    input += static_cast<char>(text[i] >> 8);
  }
  out.resize(length * 4 + 16);
  char* in = input.empty() ? nullptr : &input[0];
  size_t inLeft = input.size();
  char* dest = &out[0];
  size_t destLeft = out.size();
  // Leftover input also counts as failure, so a partly converted string is never returned.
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

int CodePageToWide(int codePage, const char* source, size_t length, WideChar* dest, int destSize) {
  // The length must leave room for the terminator: with destSize 10, at most 9 bytes are accepted.
  if (destSize <= 0 || length >= static_cast<size_t>(destSize)) return -1;
  if (codePage == 0) {
    // The ANSI code page here is 1252, as CharToWide has it.
    std::string copy(source, length);
    if (!CharToWide(copy.c_str(), dest, destSize)) return -1;
    return static_cast<int>(WideLength(dest));
  }
  if (codePage == 65001) {
    std::string copy(source, length);
    Utf8ToWideReplacing(copy.c_str(), dest, destSize);
    return static_cast<int>(WideLength(dest));
  }
  char name[16];
  snprintf(name, sizeof name, "CP%d", codePage);
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  std::string out(static_cast<size_t>(destSize) * 2, '\0');
  char* in = const_cast<char*>(source);
  size_t inLeft = length;
  char* to = &out[0];
  // Two bytes are held back, so at most destSize - 1 units are written and dest[units] always has
  // room for the terminator.
  size_t toLeft = out.size() - 2;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1)) break;
    // Only running out of output space stops the loop; it leaves input unconsumed, so the call
    // returns -1.
    if (errno == E2BIG || toLeft < 2) break;
    // An undecodable byte becomes U+FFFD, as the system converter does.
    *to++ = static_cast<char>(0xFD);
    *to++ = static_cast<char>(0xFF);
    toLeft -= 2;
    in++;
    inLeft--;
  }
  iconv_close(cd);
  if (inLeft != 0) return -1;
  // The units actually written, recovered from the output space that iconv left unused.
  size_t units = (out.size() - 2 - toLeft) / 2;
  for (size_t i = 0; i < units; i++)
    dest[i] = static_cast<WideChar>(static_cast<uint8_t>(out[2 * i]) | static_cast<uint8_t>(out[2 * i + 1]) << 8);
  dest[units] = 0;
  return static_cast<int>(units);
}

#include "platform/format_string.h"

#include <cstdio>

int FormatStringV(char* out, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  int n = vsnprintf(out, size, format, args);
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  return n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

int FormatString(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatStringV(out, size, format, args);
  va_end(args);
  return n;
}

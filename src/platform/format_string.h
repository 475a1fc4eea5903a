#pragma once
#include <cstdarg>
#include <cstddef>

// printf-style formatting in the manner of wvsprintfA (%s %d %u %x %c and
// widths); always terminates within `size`.
int FormatString(char* out, size_t size, const char* format, ...);
int FormatStringV(char* out, size_t size, const char* format, va_list args);

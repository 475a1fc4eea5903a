#pragma once
#include <cstdarg>
#include <cstddef>

#include "platform/charset.h"

// printf-style formatting in the manner of wvsprintfA: %s %c %d %i %u %x %X
// %ld/%lu/%lx (long), %I64d/%I64u/%lld/%llu (64-bit), %zu (size_t), %%, flags '-', '0',
// '#', width and precision (for %s). No floating point. Always terminates
// within `size` and, like the system formatter, stops at 1024 characters;
// returns the length written.
int FormatString(char* out, size_t size, const char* format, ...);
int FormatStringV(char* out, size_t size, const char* format, va_list args);

// Whether `text` holds the same '%' sequences as `reference`, in the same
// order and spelt the same ("%%" and everything between them aside), as the
// formatter above reads them. A text that passes formats the arguments meant
// for `reference` and reads no other.
bool SameConversions(const char* text, const char* reference);
// The same for a UTF-16 text; only units that are the reference's bytes match.
bool SameConversions(const WideChar* text, const char* reference);

// The UTF-16 twins of the formatter: the same conversions, with "%s" taking
// a narrow (ANSI) argument, widened as it is written, and "%ls" a UTF-16 one.
int FormatString(WideChar* out, size_t size, const WideChar* format, ...);
int FormatStringV(WideChar* out, size_t size, const WideChar* format, va_list args);

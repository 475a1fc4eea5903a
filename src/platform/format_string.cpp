#include "platform/format_string.h"

#include <cstdint>
#include <cstring>

#include "platform/charset.h"

namespace {
// The system formatter stops at 1024 characters; so does this one.
constexpr size_t kMaxOutput = 1024;

template <class C>
struct Out {
  C* p;
  size_t left;  // room for characters, the terminator excluded
  size_t written;
  void Put(C c) {
    if (left == 0) return;
    *p++ = c;
    left--;
    written++;
  }
  void Pad(char c, int n) {
    for (; n > 0; n--) Put(c);
  }
};

template <class C>
void PutNumber(Out<C>& out, uint64_t value, bool negative, unsigned base, bool upper, bool left, bool zero,
               bool alt, int width) {
  char digits[24];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value);
  int prefixLen = (negative ? 1 : 0) + (alt && base == 16 ? 2 : 0);
  int pad = width - n - prefixLen;
  if (!left && !zero) out.Pad(' ', pad);
  if (negative) out.Put('-');
  if (alt && base == 16) {
    out.Put('0');
    out.Put(upper ? 'X' : 'x');
  }
  if (!left && zero) out.Pad('0', pad);
  while (n) out.Put(digits[--n]);
  if (left) out.Pad(' ', pad);
}

struct Directive {
  bool Left = false, Zero = false, Alt = false, Long = false;
  int Width = 0;
  int Precision = -1;
  int Size64 = 0;  // 0: int, 1: 64-bit
};

// Digits of a width or precision; past the output limit more digits change
// nothing, so a long run of them cannot overflow.
template <class C>
int ParseCount(const C*& f) {
  int value = 0;
  for (; *f >= '0' && *f <= '9'; f++)
    if (value <= static_cast<int>(kMaxOutput)) value = value * 10 + (*f - '0');
  return value;
}

// Reads flags, width, precision and size after a '%'; returns the position
// of the conversion letter (the terminator when the text ends first). The
// formatter and the conversion comparison share it, so that both see the
// same conversions in a text.
template <class C>
const C* ParseDirective(const C* f, Directive& directive) {
  for (;; f++) {
    if (*f == '-') directive.Left = true;
    else if (*f == '0') directive.Zero = true;
    else if (*f == '#') directive.Alt = true;
    else break;
  }
  directive.Width = ParseCount(f);
  if (*f == '.') {
    f++;
    directive.Precision = ParseCount(f);
  }
  if (*f == 'l') {
    f++;
    directive.Long = true;
    directive.Size64 = sizeof(long) == 8;
    if (*f == 'l') {
      directive.Size64 = 1;
      f++;
    }
  } else if (*f == 'h') {
    f++;
  } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
    directive.Size64 = 1;
    f += 3;
  } else if (*f == 'z') {
    // size_t: 32 or 64 bits by target.
    directive.Size64 = sizeof(size_t) == 8;
    f++;
  }
  return f;
}

// The next '%' sequence other than "%%" from `p` on: its first byte and its
// length (through the conversion letter). False when there is none.
template <class C>
bool NextConversion(const C*& p, const C*& start, size_t& length) {
  for (; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    Directive directive;
    const C* f = ParseDirective(p + 1, directive);
    start = p;
    p = *f ? f + 1 : f;
    length = static_cast<size_t>(p - start);
    return true;
  }
  return false;
}
template <class C>
bool SameConversionsT(const C* text, const char* reference) {
  for (;;) {
    const C* a = nullptr;
    const char* b = nullptr;
    size_t na = 0, nb = 0;
    const bool more = NextConversion(text, a, na);
    if (more != NextConversion(reference, b, nb)) return false;
    if (!more) return true;
    if (na != nb) return false;
    // Units compared whole: a wide unit never equals a byte it merely ends in.
    for (size_t i = 0; i < na; i++)
      if (static_cast<uint32_t>(a[i]) != static_cast<uint8_t>(b[i])) return false;
  }
}

// One formatter for both forms: a narrow format is run as UTF-16 whose units
// are its bytes (`bytes`), so that "%s" copies its argument's bytes as they
// are rather than decoding them.
template <class C>
int FormatT(C* out, size_t size, const C* format, va_list args, bool bytes) {
  if (size == 0) return 0;
  if (size > kMaxOutput + 1) size = kMaxOutput + 1;
  Out<C> o{out, size - 1, 0};
  for (const C* f = format; *f; f++) {
    if (*f != '%') {
      o.Put(*f);
      continue;
    }
    const C* start = f;
    Directive directive;
    f = ParseDirective(f + 1, directive);
    const bool left = directive.Left, zero = directive.Zero, alt = directive.Alt;
    const int width = directive.Width, precision = directive.Precision, size64 = directive.Size64;
    switch (*f) {
      case 'd':
      case 'i': {
        int64_t v = size64 ? va_arg(args, long long) : va_arg(args, int);
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        PutNumber(o, mag, v < 0, 10, false, left, zero, false, width);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t v = size64 ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
        unsigned base = *f == 'u' ? 10 : 16;
        PutNumber(o, v, false, base, *f == 'X', left, zero, alt, width);
        break;
      }
      case 'c': {
        C c = static_cast<C>(static_cast<unsigned char>(va_arg(args, int)));
        if (!left) o.Pad(' ', width - 1);
        o.Put(c);
        if (left) o.Pad(' ', width - 1);
        break;
      }
      case 's': {
        // A wide format takes names as the engine has them, in the ANSI
        // code page, and widens them here; "%ls" takes a wide argument.
        const C* s;
        C widened[sizeof(C) == 1 ? 1 : kMaxOutput + 1];
        if (sizeof(C) == 1 || (directive.Long && !bytes)) {
          s = va_arg(args, const C*);
        } else {
          const char* narrow = va_arg(args, const char*);
          if (!narrow) narrow = "(null)";
          if (bytes) {
            size_t n = 0;
            for (; narrow[n] && n < kMaxOutput; n++) widened[n] = static_cast<C>(static_cast<unsigned char>(narrow[n]));
            widened[n] = 0;
          } else {
            CharToWide(narrow, reinterpret_cast<WideChar*>(widened), static_cast<int>(sizeof widened / sizeof(C)));
          }
          s = widened;
        }
        static const C kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
        if (!s) s = kNull;
        size_t len = 0;
        while (s[len]) len++;
        if (precision >= 0 && len > static_cast<size_t>(precision)) len = static_cast<size_t>(precision);
        int pad = width - static_cast<int>(len);
        if (!left) o.Pad(' ', pad);
        for (size_t i = 0; i < len; i++) o.Put(s[i]);
        if (left) o.Pad(' ', pad);
        break;
      }
      case '%':
        o.Put('%');
        break;
      case 0:
        f--;  // a lone '%' at the end
        break;
      default:
        // Unknown conversions are copied as they stand.
        for (const C* c = start; c <= f; c++) o.Put(*c);
        break;
    }
  }
  *o.p = 0;
  return static_cast<int>(o.written);
}
}  // namespace

bool SameConversions(const char* text, const char* reference) { return SameConversionsT(text, reference); }
bool SameConversions(const WideChar* text, const char* reference) { return SameConversionsT(text, reference); }

int FormatStringV(char* out, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  // The format's bytes as units; past the output limit no more of a format
  // can show (each unit of it gives at most one of output but "%%").
  WideChar wideFormat[2 * kMaxOutput + 2];
  size_t n = 0;
  for (; format[n] && n < 2 * kMaxOutput + 1; n++) wideFormat[n] = static_cast<unsigned char>(format[n]);
  wideFormat[n] = 0;
  WideChar wide[kMaxOutput + 1];
  const int written = FormatT(wide, size < kMaxOutput + 1 ? size : kMaxOutput + 1, wideFormat, args, true);
  for (int i = 0; i <= written; i++) out[i] = static_cast<char>(wide[i]);
  return written;
}
int FormatStringV(WideChar* out, size_t size, const WideChar* format, va_list args) {
  return FormatT(out, size, format, args, false);
}

int FormatString(WideChar* out, size_t size, const WideChar* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatStringV(out, size, format, args);
  va_end(args);
  return n;
}

int FormatString(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatStringV(out, size, format, args);
  va_end(args);
  return n;
}

#pragma once
#include <cstddef>
#include <cstdint>

// Text handling for four encodings: the ANSI code page (the working form of
// narrow strings), UTF-16 (wide twins of names), the OEM code page (names from
// MS-DOS archivers) and UTF-8 (names stored as such). On POSIX the ANSI code
// page is 1252 and the OEM code page 437, so results match a Western Windows.

// One UTF-16 unit. The Win32 backend hands these to the W calls as wchar_t.
using WideChar = char16_t;

// The longest name any buffer holds, terminator included (bytes or units).
constexpr int MaxNameLength = 1024;

// Callers converting into a buffer they know is big enough pass this size.
constexpr int NoSizeLimit = 0x10000000;

struct LeadByteTableRecord {
  bool IsLeadByte[256] = {};
  bool MultiByteCodePage = false;
};
// Filled once at start-up (InitLeadByteTable) before anything else uses it.
extern LeadByteTableRecord LeadByteTable;
void InitLeadByteTable();

// Steps over one character: two bytes for a lead byte, never past a terminator.
const char* NextChar(const char* p);
char* NextChar(char* p);

// Double-byte aware searches: both bytes of a lead-byte pair are skipped and
// only single-byte characters are compared with c.
const char* FindCharMb(const char* s, int c);
const char* FindLastCharMb(const char* s, int c);
// The double-byte form when MultiByteCodePage is set, else the plain search.
const char* FindNameChar(const char* s, int c);
const char* FindLastNameChar(const char* s, int c);

// Conversions; true on success. Sizes are in bytes (narrow) or units (wide)
// and include the terminator.
bool WideToChar(const WideChar* source, char* dest, int destSize);
// The same without the system's best fit: a character the ANSI code page
// lacks becomes '?', never a look-alike (a full-width dot or backslash must
// not turn into a real one). False when that happened or the text did not fit.
bool WideToCharExact(const WideChar* source, char* dest, int destSize);
bool CharToWide(const char* source, WideChar* dest, int destSize);
// Decodes `length` bytes in a Windows code page (0 is the ANSI one, 65001
// UTF-8) into UTF-16 and terminates them; a byte the code page cannot decode
// becomes a replacement character. Returns the units written, or -1 when the
// code page is unknown here or the text does not fit.
int CodePageToWide(int codePage, const char* source, size_t length, WideChar* dest, int destSize);
// OEM <-> ANSI on whole zero-terminated strings (source and dest may be equal).
void ConvertOemToAnsi(const char* source, char* dest);
void ConvertAnsiToOem(const char* source, char* dest);
// OEM -> ANSI into a static 1024-byte buffer, overwritten by the next call.
const char* OemToCharStatic(const char* source);
// Upper-cases one OEM byte through the ANSI code page.
uint8_t ToUpperOem(uint8_t c);
// Upper-cases one ANSI character (CharUpperA of a single character).
uint8_t ToUpperAnsi(uint8_t c);

// Decodes UTF-8 into UTF-16; stops (terminated) at the first invalid or
// incomplete sequence or when the next character does not fit. destSize counts
// units including the terminator.
void Utf8ToWide(const char* source, WideChar* dest, int destSize);
// Decodes UTF-8 into UTF-16 without ever cutting the text short: every byte
// that does not belong to a valid sequence (overlong forms, encoded
// surrogates and code points above U+10FFFF included) becomes U+FFFD, so that
// names differing only in their undecodable bytes still differ in length and
// never lose their tail. Stops only when the destination is full.
void Utf8ToWideReplacing(const char* source, WideChar* dest, int destSize);
// Decodes bytes that are meant to be UTF-8 but need not be (POSIX file names
// and arguments) into UTF-16 that keeps every byte: a byte outside a valid
// sequence becomes the lone surrogate U+DC00 + byte (U+DC80..U+DCFF), which
// no valid text contains, so the bytes can be had back exactly.
void Utf8ToWideEscaped(const char* source, WideChar* dest, int destSize);
// Decodes one UTF-8 sequence strictly; the code point, or -1 for an invalid
// or incomplete sequence (then `length` is 1: one byte is consumed).
int32_t DecodeUtf8Char(const uint8_t* s, int& length);
// Encodes UTF-16 as UTF-8; a lone surrogate, which UTF-8 cannot carry,
// becomes U+FFFD. Always terminates within destSize bytes and never splits a
// character. False when the text did not fit.
bool WideToUtf8(const WideChar* source, char* dest, int destSize);
// Little-endian byte images of UTF-16 text; a zero unit is copied and ends.
void WideToRawBytes(const WideChar* source, uint8_t* dest, int count);
void RawBytesToWide(const uint8_t* source, WideChar* dest, int count);
// The pointer itself, or an empty wide string for null.
const WideChar* EmptyWide(const WideChar* p);

// Locale-aware case-insensitive comparisons (the user's locale decides which
// letters are equal): <0, 0, >0; -2 when the comparison itself failed.
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, int n);
int CompareNoCaseWide(const WideChar* a, const WideChar* b);
// Equality tests only: 0 when equal, -1 when different (in either order).
int CompareBytes(const char* a, const char* b);
int CompareBytesN(const char* a, const char* b, size_t n);
int CompareMemoryBytes(const void* a, const void* b, size_t n);
int CompareWide(const WideChar* a, const WideChar* b);

// The leading run of ASCII digits, 0 when there is none; no sign, no overflow check.
uint32_t ParseDecimal(const char* s);
uint32_t ParseDecimal(const WideChar* s);
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// Every character in 0x20..0x7F (an empty string is printable).
bool IsPrintableAscii(const char* s);
bool IsPrintableAscii(const WideChar* s);

// Wide string routines (the narrow ones come from <cstring>).
size_t WideLength(const WideChar* s);
WideChar* WideCopy(WideChar* dest, const WideChar* source);
// Copies at most n units and stops after a terminator; no terminator is added
// when n is reached first.
WideChar* WideCopyN(WideChar* dest, const WideChar* source, size_t n);
WideChar* WideAppend(WideChar* dest, const WideChar* source);
const WideChar* WideFindChar(const WideChar* s, WideChar c);
const WideChar* WideFindLastChar(const WideChar* s, WideChar c);
const WideChar* WideFindAny(const WideChar* s, const WideChar* set);
// Narrow bounded copy with the same rule as WideCopyN.
char* StrCopyN(char* dest, const char* source, size_t n);
// Bounded copy that always terminates (at most size-1 characters are copied).
void StrCopyBounded(char* dest, const char* source, size_t size);
void WideCopyBounded(WideChar* dest, const WideChar* source, size_t size);

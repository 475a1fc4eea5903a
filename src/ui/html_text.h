#pragma once
#include <cstddef>

// Text conversions of the viewer's plain-text path: pure string work, the same
// on every system.

// True when a "<" is followed by "/" and a ">" stands at most 18 characters
// after them, within the text.
bool HasClosingTag(const char* text);

// Size of a buffer that holds any text of `length` after PlainToHtml.
inline size_t HtmlBufferSize(size_t length) { return length * 6 + 256; }

// Turns plain text into HTML in place: a style line first, blank lines as
// "<br>", runs of blanks kept with "&nbsp;". `capacity` is the size of the
// buffer (HtmlBufferSize of the text's length always suffices); false, with
// the text unchanged, when the result would not fit.
bool PlainToHtml(char* text, size_t capacity);

// The text with tags and entities removed and "<br>" / "</p>" as line
// breaks; a new block of the process heap (HeapRelease it), or null when
// none can be had.
char* HtmlToPlain(const char* text);

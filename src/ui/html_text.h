#pragma once
#include <cstddef>

// Text conversions of the viewer's plain-text path: pure string work, the same
// on every system.

// True when a "<" is followed by "/" and a ">" stands at most 18 characters
// after them, within the text.
bool HasClosingTag(const char* text);

// Turns plain text into HTML in place: a style line first, blank lines as
// "<br>", runs of blanks kept with "&nbsp;". The buffer must hold six times
// the text's length plus 256 bytes.
void PlainToHtml(char* text);

// The text with tags and entities removed and "<br>" / "</p>" as line
// breaks; a new heap block (free it), or null when none can be had.
char* HtmlToPlain(const char* text);

// Size of a buffer that holds any text of `length` after PlainToHtml.
inline size_t HtmlBufferSize(size_t length) { return length * 6 + 256; }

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

// The document the viewer hands to the HTML control: the text inside an html
// element (a text that starts with its own "<html>" after leading blanks
// keeps its own), with a head naming UTF-8 as its character set when
// `utf8Head` is set, and turned into HTML first when it has no closing tag.
// `out` holds `capacity` bytes, at least HtmlBufferSize of the text's length
// less the three of a byte-order mark. Returns the offset of the character
// set's name in `out` (0 without the head).
size_t ComposeDocument(const char* text, bool utf8Head, char* out, size_t capacity);

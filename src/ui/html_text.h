#pragma once
#include <cstddef>

#include "platform/charset.h"

// Text conversions of the viewer: pure string work on UTF-16, the same on
// every system. Every result is a new block of the process heap (HeapRelease
// it), or null when none can be had; all of them run in time linear in the
// text, whatever it holds.

// True when a "<" is followed by "/" and a ">" stands at most 18 characters
// after them, within the text: the text is then taken for HTML.
bool HasClosingTag(const WideChar* text);

// Plain text as HTML that shows it as written: a style line first, every
// line break (CR LF, LF or CR) as "<br>", and blanks that HTML would fold
// (a second one in a row, one at the start of a line) as "&nbsp;".
WideChar* PlainToHtml(const WideChar* text);

// What an edit control shows of an HTML text when no HTML engine is there:
// tags removed, line breaks (CR LF) at block elements and "<br>", list items
// with a bullet, "pre" as written, entities and character references decoded,
// and the contents of script, style, head and title left out. A text without
// a closing tag is plain: its own line breaks are kept (as CR LF) and only
// its tags are read.
WideChar* HtmlToPlain(const WideChar* text);

// The document the viewer hands to the HTML control: the text inside an html
// element (a text that starts with its own "<html>" after leading blanks
// keeps its own), behind a head naming UTF-8 as its character set, and
// turned into HTML first when it has no closing tag.
WideChar* ComposeDocument(const WideChar* text);

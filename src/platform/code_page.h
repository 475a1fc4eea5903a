#pragma once
#include <cstddef>
#include <string>

#include "platform/charset.h"

// Converts UTF-16 text into a Windows code page (1252, 1255, 932, ...), for
// the archiver, which writes texts in the code page a self-extractor's user
// will have. False when the code page is unknown here or a character has no
// exact form in it (nothing is replaced by a look-alike or a question mark).
bool WideToCodePage(int codePage, const WideChar* text, size_t length, std::string& out);

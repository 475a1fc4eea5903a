#pragma once
// Name conversion at the system-call boundary of the POSIX backend: engine
// names (ANSI or UTF-16, backslash-separated) become UTF-8 with slashes.
//
// A POSIX name is any string of bytes, not necessarily UTF-8, and may hold a
// backslash, which the engine reads as a separator. Such bytes travel through
// the engine as lone low surrogates U+DC80..U+DCFF (a byte that is not UTF-8)
// and U+DC5C (a backslash), and turn back into the same bytes here, so that
// every name the system lists can be opened again. No other unit ever turns
// into a slash or a terminator.
#include "platform/charset.h"

constexpr int SystemNameSize = MaxNameLength * 3 + 4;

// Picks the wide name by the wide-name rule, else the narrow one; false when
// neither gives a non-empty name.
bool ToSystemName(const char* name, const WideChar* wideName, char* out);
// A system name back to UTF-16 engine form (slashes become backslashes).
void FromSystemName(const char* utf8, WideChar* out, int size);

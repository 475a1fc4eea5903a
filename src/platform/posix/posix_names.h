#pragma once
// Name conversion at the system-call boundary of the POSIX backend: engine
// names (ANSI or UTF-16, backslash-separated) become UTF-8 with slashes.
#include "platform/charset.h"

constexpr int SystemNameSize = MaxNameLength * 3 + 4;

// Picks the wide name by the wide-name rule, else the narrow one; false when
// neither gives a non-empty name.
bool ToSystemName(const char* name, const WideChar* wideName, char* out);
// A system (UTF-8) name back to UTF-16 engine form (slashes become backslashes).
void FromSystemName(const char* utf8, WideChar* out, int size);

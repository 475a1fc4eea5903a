#include "platform/posix/posix_names.h"

#include <cstring>

#include "platform/disk_file.h"

bool ToSystemName(const char* name, const WideChar* wideName, char* out) {
  WideChar wide[MaxNameLength];
  out[0] = 0;
  // A name beyond the limit is refused rather than cut: a shortened name
  // could be another file.
  if (UseWideName(wideName)) {
    if (WideLength(wideName) >= MaxNameLength) return false;
    WideCopy(wide, wideName);
  } else {
    if (!name || !*name || strlen(name) >= MaxNameLength) return false;
    CharToWide(name, wide, MaxNameLength);
  }
  WideToUtf8(wide, out, SystemNameSize);
  for (char* p = out; *p; p++)
    if (*p == '\\') *p = '/';
  return out[0] != 0;
}

void FromSystemName(const char* utf8, WideChar* out, int size) {
  Utf8ToWide(utf8, out, size);
  for (WideChar* p = out; *p; p++)
    if (*p == '/') *p = '\\';
}

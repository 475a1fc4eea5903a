#include "platform/posix/posix_names.h"

#include "platform/disk_file.h"

bool ToSystemName(const char* name, const WideChar* wideName, char* out) {
  WideChar wide[MaxNameLength];
  if (UseWideName(wideName)) {
    WideCopyBounded(wide, wideName, MaxNameLength);
  } else {
    if (!name || !*name) {
      out[0] = 0;
      return false;
    }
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

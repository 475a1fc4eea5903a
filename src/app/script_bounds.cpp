#include "app/script_bounds.h"

#include "platform/paths.h"

namespace {
// Upper case for the letters folder names are commonly written in; the
// Win32 side also compares the folders themselves, so a letter missed here
// only loses the first of two checks.
WideChar Fold(WideChar c) {
  if (c >= 'a' && c <= 'z') return static_cast<WideChar>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WideChar>(c - 0x20);
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<WideChar>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<WideChar>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<WideChar>(c - 0x50);
  if (c == '/') return '\\';
  return c;
}

bool IsDotsAndBlanks(const WideChar* begin, const WideChar* end, int* dots) {
  *dots = 0;
  for (const WideChar* p = begin; p < end; p++) {
    if (*p == '.')
      ++*dots;
    else if (*p != ' ')
      return false;
  }
  return true;
}

// The name without a "\\?\" or "\\.\" prefix; `unc` tells whether what
// follows is "UNC\server\share" (to be read as "\\server\share").
const WideChar* SkipDevicePrefix(const WideChar* name, bool* unc) {
  *unc = false;
  if (IsPathSeparator(name[0]) && IsPathSeparator(name[1]) && (name[2] == '?' || name[2] == '.') &&
      IsPathSeparator(name[3])) {
    name += 4;
    if (Fold(name[0]) == 'U' && Fold(name[1]) == 'N' && Fold(name[2]) == 'C' && IsPathSeparator(name[3])) {
      *unc = true;
      name += 4;
    }
  }
  return name;
}

// `name` in one spelling: prefixes undone, "/" as "\", runs of separators and
// trailing ones dropped ("C:\" becomes "C:"), letters folded. False when it
// does not fit.
bool Canonical(const WideChar* name, WideChar* out, size_t size) {
  bool unc;
  name = SkipDevicePrefix(name, &unc);
  size_t n = 0;
  if (unc || (IsPathSeparator(name[0]) && IsPathSeparator(name[1]))) {
    out[n++] = '\\';
    out[n++] = '\\';
    while (IsPathSeparator(*name)) name++;
  }
  for (; *name; name++) {
    if (n + 1 >= size) return false;
    WideChar c = Fold(*name);
    if (c == '\\' && (n == 0 || out[n - 1] == '\\')) continue;
    out[n++] = c;
  }
  while (n > 0 && out[n - 1] == '\\' && !(n == 2 && out[0] == '\\')) n--;
  out[n] = 0;
  return true;
}

bool IsDeviceBase(const WideChar* base, size_t n) {
  static const char Names[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0";
  for (const char* d = Names; *d;) {
    size_t k = 0;
    while (d[k]) k++;
    if (k == n) {
      size_t i = 0;
      while (i < n && Fold(base[i]) == static_cast<WideChar>(d[i])) i++;
      if (i == n) return true;
    }
    d += k + 1;
  }
  if (n != 4) return false;
  bool com = Fold(base[0]) == 'C' && Fold(base[1]) == 'O' && Fold(base[2]) == 'M';
  bool lpt = Fold(base[0]) == 'L' && Fold(base[1]) == 'P' && Fold(base[2]) == 'T';
  WideChar digit = base[3];
  // The system also takes the superscript digits one, two and three.
  return (com || lpt) && ((digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3);
}
}  // namespace

bool HasSystemWildcard(const WideChar* text) {
  for (; *text; text++)
    if (*text == '*' || *text == '?' || *text == '<' || *text == '>' || *text == '"') return true;
  return false;
}

bool StaysBelow(const WideChar* relative) {
  if (IsPathSeparator(relative[0])) return false;
  const WideChar* p = relative;
  for (;;) {
    const WideChar* start = p;
    while (*p && !IsPathSeparator(*p)) {
      if (*p == ':') return false;
      p++;
    }
    int dots;
    if (IsDotsAndBlanks(start, p, &dots) && dots >= 2) return false;
    if (!*p) return true;
    p++;
  }
}

bool IsRootFolder(const WideChar* folder) {
  bool unc;
  const WideChar* p = SkipDevicePrefix(folder, &unc);
  if (!unc && p[0] != 0 && p[1] == ':') {
    p += 2;
    // "C:" alone, or "C:x" (relative to that drive's current folder), is no
    // full folder name: nothing there can be told apart from the root.
    if (!IsPathSeparator(*p)) return true;
  } else if (unc || (IsPathSeparator(p[0]) && IsPathSeparator(p[1]))) {
    while (IsPathSeparator(*p)) p++;
    for (int part = 0; part < 2; part++) {
      if (!*p) return true;
      while (*p && !IsPathSeparator(*p)) p++;
      while (IsPathSeparator(*p)) p++;
    }
  } else {
    return true;
  }
  while (IsPathSeparator(*p)) p++;
  return *p == 0;
}

bool IsFolderOrAbove(const WideChar* folder, const WideChar* other) {
  WideChar a[MaxNameLength], b[MaxNameLength];
  // A name too long to compare is treated as a match: the caller then
  // refuses rather than acts on a guess.
  if (!Canonical(folder, a, MaxNameLength) || !Canonical(other, b, MaxNameLength)) return true;
  if (!b[0]) return false;
  size_t i = 0;
  while (a[i] && a[i] == b[i]) i++;
  return a[i] == 0 && (b[i] == 0 || b[i] == '\\' || (i > 0 && b[i - 1] == '\\'));
}

DeleteRefusal CheckDelete(const WideChar* destination, const WideChar* value, const WideChar* const* protectedFolders,
                          size_t protectedCount) {
  if (!StaysBelow(value)) return DeleteRefusal::LeavesDestination;
  if (IsRootFolder(destination)) return DeleteRefusal::RootFolder;
  for (size_t i = 0; i < protectedCount; i++)
    if (protectedFolders[i] && IsFolderOrAbove(destination, protectedFolders[i])) return DeleteRefusal::ProtectedFolder;
  return DeleteRefusal::None;
}

bool IsPlainLinkName(const WideChar* name) {
  if (!name[0] || HasSystemWildcard(name)) return false;
  bool onlyDotsAndBlanks = true;
  for (const WideChar* p = name; *p; p++) {
    if (*p < 0x20 || *p == ':' || *p == '|' || IsPathSeparator(*p)) return false;
    if (*p != '.' && *p != ' ') onlyDotsAndBlanks = false;
  }
  if (onlyDotsAndBlanks) return false;
  // The system reads "NUL.lnk" and "com1 .txt" as devices: the part before
  // the first dot, without trailing blanks, decides.
  size_t base = 0;
  while (name[base] && name[base] != '.') base++;
  while (base > 0 && name[base - 1] == ' ') base--;
  return !IsDeviceBase(name, base);
}

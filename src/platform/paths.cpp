/*
 * Splits and reshapes backslash path strings in narrow (ANSI, possibly double-byte) and UTF-16
 * forms, and matches names against masks. Narrow walks advance by whole characters through Step,
 * so a trail byte is never read as a separator or colon; the UTF-16 versions go unit by unit.
 * SafeRelativePath strips drive, UNC, parent-folder and dot prefixes. MatchesMask combines
 * GetFilePath, PointToName and WildcardMatch.
 */
#include "platform/paths.h"

#include <cstring>

namespace {
// Byte by byte unless the active code page has double-byte characters.
inline const char* Step(const char* p) { return LeadByteTable.MultiByteCodePage ? NextChar(p) : p + 1; }
inline bool IsLead(char c) { return LeadByteTable.IsLeadByte[static_cast<uint8_t>(c)]; }

template <typename C>
bool HasWildcard(const C* s) {
  for (; *s; s++)
    if (*s == '*' || *s == '?') return true;
  return false;
}

// The shared walk of SafeRelativePath; `s` is byte- or unit-indexed.
template <typename C>
const C* SafeStart(const C* path) {
  const C* start = path;
  // Everything up to the last separator, "..", separator run is dropped: "a\..\..\b\c" keeps
  // "b\c".
  for (const C* p = path; *p; p++) {
    if (IsPathSeparator(p[0]) && p[1] == '.' && p[2] == '.' && IsPathSeparator(p[3])) start = p + 4;
  }
  // Drive, UNC and dot-separator prefixes are then peeled until a pass changes nothing: "C:..\x"
  // loses "C:", then "..\", leaving "x".
  while (*start != 0) {
    const C* s = start;
    if (s[0] != 0 && s[1] == ':') s += 2;
    // Skipped only when both server and share end in a backslash; otherwise the separator run
    // below still drops the two leading backslashes.
    if (s[0] == '\\' && s[1] == '\\') {
      const C* a = s + 2;
      while (*a && *a != '\\') a++;
      if (*a == '\\') {
        const C* b = a + 1;
        while (*b && *b != '\\') b++;
        if (*b == '\\') s = b + 1;
      }
    }
    // Skips to just past the last separator in a run of separators and dots; a dot run with no
    // separator after it, as in ".hidden", stays.
    for (const C* q = s; IsPathSeparator(*q) || *q == '.'; q++)
      if (IsPathSeparator(*q)) s = q + 1;
    if (s == start) break;
    start = s;
  }
  // A path that is exactly ".." becomes empty.
  if (start[0] == '.' && start[1] == '.' && start[2] == 0) start += 2;
  return start;
}

template <typename C>
void CopyRelative(const C* start, C* dest) {
  // Through a temporary buffer, since dest may be the path itself.
  C temp[MaxNameLength];
  size_t i = 0;
  // Longer input is cut to MaxNameLength - 1 units.
  for (; i < MaxNameLength - 1 && start[i]; i++) temp[i] = start[i];
  temp[i] = 0;
  memcpy(dest, temp, (i + 1) * sizeof(C));
}

// Only the file name counts: a digit in a folder of the path (d1\setup.qel)
// is no volume number, and counting it up would take a volume from another
// folder. Without a digit in the name the result is the name's start.
template <typename C>
C* VolumeNumberPositionT(C* path, const C* namePart) {
  C* name = path + (namePart - path);
  size_t len = 0;
  while (name[len]) len++;
  if (len == 0) return name;
  C* p = name + len - 1;
  while (!IsDigit(*p) && p > name) p--;
  C* q = p;
  while (IsDigit(*q) && q > name) q--;
  // Looking left within the same dot segment, an earlier digit lying after the name's first dot is
  // taken instead: in "a.b1c2" the result is the "1".
  while (q > name && *q != '.') {
    if (IsDigit(*q)) {
      const C* dot = namePart;
      while (*dot && *dot != '.') dot++;
      if (*dot == '.' && q > dot) p = q;
      break;
    }
    q--;
  }
  return p;
}

template <typename C>
bool IsForbidden(C c) {
  return c < 0x20 || c == '?' || c == '*' || c == '<' || c == '>' || c == '|' || c == '"';
}
}  // namespace

const char* PointToName(const char* path) {
  const char* name = nullptr;
  for (const char* p = path; *p; p = Step(p))
    if (IsPathSeparator(*p)) name = p + 1;
  if (name) return name;
  // With no separator, a "C:" prefix is skipped, unless the first byte is a lead byte whose trail
  // is the colon.
  if (path[0] != 0 && path[1] == ':' && !IsLead(path[0])) return path + 2;
  return path;
}
char* PointToName(char* path) { return const_cast<char*>(PointToName(static_cast<const char*>(path))); }

const WideChar* PointToName(const WideChar* path) {
  size_t len = WideLength(path);
  for (size_t i = len; i > 0; i--)
    if (IsPathSeparator(path[i - 1])) return path + i;
  if (path[0] != 0 && path[1] == ':') return path + 2;
  return path;
}
WideChar* PointToName(WideChar* path) {
  return const_cast<WideChar*>(PointToName(static_cast<const WideChar*>(path)));
}

const char* PointToLastChar(const char* s) {
  const char* last = s;
  // For an empty string the result is s itself, at the terminator.
  for (const char* p = s; *p; p = Step(p)) last = p;
  return last;
}
char* PointToLastChar(char* s) { return const_cast<char*>(PointToLastChar(static_cast<const char*>(s))); }

void GetFilePath(const char* path, char* dest, size_t destSize) {
  if (destSize == 0) return;
  // The folder part with its trailing separator ("a\b\c" gives "a\b\"), cut to destSize - 1;
  // memmove allows dest to be path.
  size_t n = static_cast<size_t>(PointToName(path) - path);
  if (n >= destSize) n = destSize - 1;
  memmove(dest, path, n);
  dest[n] = 0;
}

void GetFilePath(const WideChar* path, WideChar* dest, size_t destSize) {
  if (destSize == 0) return;
  size_t n = static_cast<size_t>(PointToName(path) - path);
  if (n >= destSize) n = destSize - 1;
  memmove(dest, path, n * sizeof(WideChar));
  dest[n] = 0;
}

void RemoveNameFromPath(char* path) {
  size_t n = static_cast<size_t>(PointToName(path) - path);
  // The separator goes too, except the root's: "C:\x" gives "C:\", "\x" gives "\", "C:\a\b" gives
  // "C:\a".
  if (n >= 2 && (path[1] != ':' || n >= 4)) n--;
  path[n] = 0;
}

void RemoveNameFromPath(WideChar* path) {
  size_t n = static_cast<size_t>(PointToName(path) - path);
  if (n >= 2 && (path[1] != ':' || n >= 4)) n--;
  path[n] = 0;
}

const char* GetExt(const char* path) { return FindLastNameChar(PointToName(path), '.'); }
char* GetExt(char* path) { return const_cast<char*>(GetExt(static_cast<const char*>(path))); }
const WideChar* GetExt(const WideChar* path) { return WideFindLastChar(PointToName(path), '.'); }

bool CmpExt(const char* path, const char* ext) {
  // GetExt points at the dot, so the comparison starts after it; ext is given without its dot.
  const char* dot = GetExt(path);
  return dot != nullptr && CompareNoCase(dot + 1, ext) == 0;
}

bool IsWildcard(const char* name, const WideChar* wideName) {
  // A non-empty wide name decides alone.
  if (wideName && *wideName) return HasWildcard(wideName);
  return name && HasWildcard(name);
}

bool IsDriveLetterPath(const char* path) {
  uint8_t c = ToUpperOem(static_cast<uint8_t>(path[0]));
  return c >= 'A' && c <= 'Z' && path[1] == ':';
}

void GetPathRoot(const char* path, char* dest) {
  dest[0] = 0;
  if (IsDriveLetterPath(path)) {
    dest[0] = path[0];
    dest[1] = ':';
    dest[2] = '\\';
    dest[3] = 0;
    return;
  }
  // A UNC root is "\\server\share\" with its backslash; with no backslash after the share the
  // whole path is taken, and with none after the server the result stays empty.
  if (path[0] == '\\' && path[1] == '\\') {
    const char* a = FindNameChar(path + 2, '\\');
    if (!a) return;
    const char* b = FindNameChar(a + 1, '\\');
    size_t n = b ? static_cast<size_t>(b - path) + 1 : strlen(path);
    if (n > MaxNameLength - 1) n = MaxNameLength - 1;
    memcpy(dest, path, n);
    dest[n] = 0;
  }
}

void SlashesToBackslashes(char* source, char* dest, size_t destSize) {
  char* target = source;
  if (dest && dest != source) {
    // When the copy would not fit, dest becomes empty and source is left unchanged.
    if (strlen(source) >= destSize) {
      if (destSize) dest[0] = 0;
      return;
    }
    strcpy(dest, source);
    target = dest;
  }
  for (; *target; target++)
    if (*target == '/') *target = '\\';
}

void SlashesToBackslashes(WideChar* source, WideChar* dest, size_t destSize) {
  WideChar* target = source;
  if (dest && dest != source) {
    if (WideLength(source) >= destSize) {
      if (destSize) dest[0] = 0;
      return;
    }
    WideCopy(dest, source);
    target = dest;
  }
  for (; *target; target++)
    if (*target == '/') *target = '\\';
}

const char* SafeRelativePath(const char* path, char* dest) {
  const char* start = SafeStart(path);
  if (dest) CopyRelative(start, dest);
  return start;
}

const WideChar* SafeRelativePath(const WideChar* path, WideChar* dest) {
  const WideChar* start = SafeStart(path);
  if (dest) CopyRelative(start, dest);
  return start;
}

bool IsValidName(const char* name) {
  size_t len = strlen(name);
  // A colon is allowed only in the first two bytes, as in a drive prefix.
  if (len >= 2 && strchr(name + 2, ':')) return false;
  for (const char* p = name; *p; p++)
    if (static_cast<uint8_t>(*p) < 0x20) return false;
  return len != 0 && strpbrk(name, "?*<>|\"") == nullptr;
}

void MakeNameUsable(char* name) {
  for (char* p = name; *p; p = const_cast<char*>(Step(p))) {
    uint8_t c = static_cast<uint8_t>(*p);
    // Trail bytes are stepped over rather than tested; a colon within the first two bytes is kept.
    if (IsForbidden(c) || (c == ':' && p - name >= 2)) *p = '_';
  }
}

void MakeNameUsable(WideChar* name) {
  for (WideChar* p = name; *p; p++)
    if (IsForbidden(*p) || (*p == ':' && p - name >= 2)) *p = '_';
}

uint32_t ParseVersionSuffix(char* name, WideChar* wideName, bool truncate) {
  uint32_t version = 0;
  char* semi = const_cast<char*>(FindLastNameChar(name, ';'));
  if (semi) {
    version = ParseDecimal(semi + 1);
    if (truncate) *semi = 0;
  }
  // The narrow number wins; the wide one is read only when the narrow gave 0. "FILE.TXT;2" yields
  // 2 and, with truncate, "FILE.TXT".
  if (wideName) {
    WideChar* wsemi = const_cast<WideChar*>(WideFindLastChar(wideName, ';'));
    if (wsemi) {
      if (version == 0) version = ParseDecimal(wsemi + 1);
      if (truncate) *wsemi = 0;
    }
  }
  return version;
}

char* VolumeNumberPosition(char* name) { return VolumeNumberPositionT(name, static_cast<const char*>(PointToName(name))); }
WideChar* VolumeNumberPosition(WideChar* name) {
  return VolumeNumberPositionT(name, static_cast<const WideChar*>(PointToName(name)));
}

// Case-insensitive by ANSI rules; '?' takes exactly one byte, and a mask '.' may match the name's
// end, so "abc." matches "abc".
bool WildcardMatch(const char* mask, const char* name) {
  for (;;) {
    uint8_t m = static_cast<uint8_t>(*mask), n = static_cast<uint8_t>(*name);
    if (m == 0) return n == 0;
    if (m == '?') {
      if (n == 0) return false;
      mask++;
      name++;
      continue;
    }
    if (m == '*') {
      mask++;
      if (*mask == 0) return true;
      // After '*', "*.*" matches anything, "*." only names without a dot or ending at their first
      // dot, and a plain extension is compared directly when the name has one dot.
      if (*mask == '.') {
        if (mask[1] == '*' && mask[2] == 0) return true;
        const char* d = strchr(name, '.');
        if (mask[1] == 0) return d == nullptr || d[1] == 0;
        if (d) {
          name = d;
          if (!HasWildcard(mask) && strchr(d + 1, '.') == nullptr) return CompareNoCase(mask + 1, d + 1) == 0;
        }
      }
      // Otherwise each later position is tried recursively, so "*.txt" finds ".txt" in "a.b.txt".
      for (; *name; name++)
        if (WildcardMatch(mask, name)) return true;
      return false;
    }
    if (ToUpperAnsi(m) == ToUpperAnsi(n) && n != 0) {
      mask++;
      name++;
      continue;
    }
    if (m == '.' && n == 0) {
      mask++;
      continue;
    }
    return false;
  }
}

bool MatchesMask(const char* mask, const char* name) {
  size_t maskLen = strlen(mask);
  // A mask naming the entry itself or one of its folders matches: "dir" matches "dir\a.txt".
  if (strlen(name) >= maskLen && CompareNoCaseN(name, mask, static_cast<int>(maskLen)) == 0 &&
      (IsPathSeparator(name[maskLen]) || name[maskLen] == 0))
    return true;
  char maskPath[MaxNameLength], namePath[MaxNameLength];
  GetFilePath(mask, maskPath, sizeof maskPath);
  GetFilePath(name, namePath, sizeof namePath);
  // A mask with a trailing separator that equals the name's folder also matches.
  if (CompareNoCase(mask, namePath) == 0) return true;
  if (HasWildcard(maskPath)) return WildcardMatch(mask, name);
  if (!HasWildcard(mask)) {
    if (CompareNoCase(maskPath, namePath) != 0) return false;
  } else if (maskPath[0] != 0) {
    if (CompareNoCaseN(maskPath, namePath, static_cast<int>(strlen(maskPath))) != 0) return false;
  }
  const char* namePart = PointToName(name);
  // Names beginning with "__qel_" never match by pattern.
  if (CompareNoCaseN(namePart, "__qel_", 6) == 0) return false;
  return WildcardMatch(PointToName(mask), namePart);
}

#include "extract/target_name.h"

#include <cstring>

#include "core/error_state.h"
#include "core/frontend.h"
#include "extract/extractor.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/format_string.h"
#include "platform/paths.h"

void MakeTargetName(Extractor& extractor, const char* name, const WideChar* wideName, bool useWide) {
  StrCopyBounded(extractor.DestName, name, MaxNameLength);
  if (useWide && wideName)
    WideCopyBounded(extractor.DestWideName, wideName, MaxNameLength);
  else
    extractor.DestWideName[0] = 0;
  MakeTargetChars(extractor.DestName, extractor.DestWideName);
}

namespace {
// Windows opens a device, not a file, for a reserved name in any folder, with
// any extension and before a colon (CON, nul.txt, sub\COM1.log, "AUX .c",
// COM1:x): `base` is the part before the first dot or colon, trailing blanks
// left out, upper-cased.
bool IsDeviceBase(const char* base, size_t n) {
  if (n == 4 && (memcmp(base, "COM", 3) == 0 || memcmp(base, "LPT", 3) == 0)) return base[3] >= '1' && base[3] <= '9';
  static const char kDevices[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0";
  for (const char* d = kDevices; *d; d += strlen(d) + 1)
    if (strlen(d) == n && memcmp(base, d, n) == 0) return true;
  return false;
}

// Units of the character at `p`: both bytes of a double-byte character
// (whose second byte may look like a backslash).
size_t CharUnits(const char* p) { return LeadByteTable.IsLeadByte[static_cast<uint8_t>(*p)] && p[1] ? 2 : 1; }
size_t CharUnits(const WideChar*) { return 1; }

// Rebuilds the name component by component. A component that is empty or
// made of blanks and at most one dot goes: the system reads it as the folder
// it stands in, so "." or "sub\." would name the destination or a folder
// that was there before. One made of dots and blanks with two dots or more
// (which the system may read as the parent folder once it drops the
// trailing ones), and one that names a device, gets a leading '_'. The name
// (MaxNameLength units) loses its last units when it grows past that.
template <typename C>
void GuardComponents(C* name) {
  C out[MaxNameLength];
  size_t o = 0, len = 0;
  while (name[len]) len++;
  auto put = [&](C c) {
    if (o < static_cast<size_t>(MaxNameLength) - 1) out[o++] = c;
  };
  for (size_t start = 0; start < len;) {
    char base[8];
    size_t end = start, n = 0, dots = 0;
    bool inBase = true, onlyDots = true;
    while (end < len && name[end] != '\\' && name[end] != '/') {
      unsigned c = static_cast<unsigned>(name[end]) & 0xFFFF;
      if (c == '.' || c == ':') {
        if (c == '.') dots++;
        inBase = false;
      }
      if (c != '.' && c != ' ') onlyDots = false;
      if (inBase && n < sizeof base) base[n++] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c >= 0x80 ? 0 : c);
      end += CharUnits(name + end);
    }
    if (end > len) end = len;
    while (n > 0 && base[n - 1] == ' ') n--;
    if (!(onlyDots && dots <= 1)) {
      if (o > 0) put(name[start - 1]);
      if ((onlyDots && dots >= 2) || IsDeviceBase(base, n)) put('_');
      for (size_t i = start; i < end; i++) put(name[i]);
    }
    start = end + 1;
  }
  out[o] = 0;
  memcpy(name, out, (o + 1) * sizeof(C));
}
}  // namespace

void MakeTargetChars(char* name, WideChar* wideName) {
  // Control characters make names that forge lines on a terminal and that
  // Windows refuses; they become '_' as Windows' other refused characters do.
  // Trail bytes of double-byte characters are never below 0x20.
  // A colon would write into a stream of the file before it (a file that may
  // have been there before the run): only stream blocks write streams. No
  // trail byte of a double-byte character is a colon.
  for (char* p = name; *p; p++)
    if (static_cast<uint8_t>(*p) < 0x20) *p = '_';
  GuardComponents(name);
  for (char* p = name; *p; p++)
    if (*p == ':') *p = '_';
  if (!wideName) return;
  GuardComponents(wideName);
  for (WideChar* p = wideName; *p; p++) {
    if (*p < 0x20 || *p == ':') {
      *p = '_';
    } else if (*p >= 0xD800 && *p <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      p++;
    } else if (*p >= 0xD800 && *p <= 0xDFFF) {
      // Half a character is no text: no system should be given it as a name.
      *p = 0xFFFD;
    }
  }
}

namespace {
// Replaces the name part of `path` (1024 bytes) by `part`.
void ReplaceNamePart(char* path, const char* part, char* dest) {
  size_t folder = static_cast<size_t>(PointToName(path) - path);
  char result[MaxNameLength];
  if (folder > MaxNameLength - 1) folder = MaxNameLength - 1;
  memcpy(result, path, folder);
  StrCopyBounded(result + folder, part, MaxNameLength - folder);
  StrCopyBounded(dest, result, MaxNameLength);
}
}  // namespace

bool RemoveLink(const char* name, const WideChar* wideName) {
  // A link to a folder is removed as a folder on Windows; neither call
  // touches what the link leads to.
  return DeleteByName(name, wideName) || RemoveDirByName(name, wideName);
}

bool FreeShortName(const char* name, const WideChar* wideName) {
  FindData found;
  if (!FastFind(name, wideName, &found)) return false;
  if (found.Name[0] == 0 || found.ShortName[0] == 0) return false;
  if (CompareNoCase(PointToName(found.Name), found.ShortName) == 0) return false;
  if (CompareNoCase(PointToName(name), found.ShortName) != 0) return false;

  char temporary[MaxNameLength];
  bool free = false;
  for (int number = 0; number < 10000; number += 123) {
    char part[32];
    FormatString(part, sizeof part, "rtmp%d", number);
    char path[MaxNameLength];
    StrCopyBounded(path, name, sizeof path);
    ReplaceNamePart(path, part, temporary);
    if (!FileExists(temporary)) {
      free = true;
      break;
    }
  }
  if (!free) return false;

  char longName[MaxNameLength];
  char path[MaxNameLength];
  StrCopyBounded(path, name, sizeof path);
  ReplaceNamePart(path, PointToName(found.Name), longName);
  if (!RenameByName(longName, temporary)) return false;

  DiskFile placeholder;
  bool made = false;
  if (!FileExists(name)) made = placeholder.Create(name);
  RenameByName(temporary, longName);
  if (made) {
    placeholder.Close();
    placeholder.Delete();
  }
  return true;
}

bool CreateTarget(DiskFile* output, char* name, uint32_t dosTime, uint64_t size, bool& declined,
                  WideChar* wideName, NameList* madeFolders) {
  declined = false;
  bool first = true;
  bool nothingThere = false;
  bool tryNew = output != nullptr;
  for (;;) {
    // Nothing is written through a link below the destination: a folder on
    // the way that is one refuses the entry, and a link at the name itself
    // counts as an existing file, replaced (not written through) on yes.
    if (PathHasLink(name, wideName, false)) return false;
    // Most names are free: a create that fails when anything stands at the
    // name settles it in one call. Only a taken name (or a missing folder)
    // goes through the checks below.
    if (tryNew) {
      tryNew = false;
      if (output->CreateNew(name, wideName)) return true;
    }
    if (NothingAtName(name, wideName)) {
      nothingThere = true;
      break;
    }
    const bool link = IsLinkName(name, wideName);
    if (!link && !FileExists(name, wideName)) break;
    if (first) {
      first = false;
      if (!link && FreeShortName(name, wideName)) continue;
    }
    char asked[MaxNameLength];
    StrCopyBounded(asked, name, sizeof asked);
    // Keep the existing file unless someone actually answers.
    ReplaceAnswer answer = CurrentFrontend().AskReplace(ReplaceAnswer::Keep, asked, static_cast<uint32_t>(size), dosTime);
    asked[MaxNameLength - 1] = 0;
    if (answer == ReplaceAnswer::Replace) break;
    if (answer == ReplaceAnswer::Rename) {
      if (PointToName(asked) == asked) {
        char result[MaxNameLength];
        ReplaceNamePart(name, asked, result);
        StrCopyBounded(name, result, MaxNameLength);
      } else {
        StrCopyBounded(name, asked, MaxNameLength);
      }
      if (wideName) wideName[0] = 0;
      continue;
    }
    if (answer == ReplaceAnswer::Cancel) Stop(ExitCancelled);
    declined = true;
    return false;
  }
  if (!nothingThere && IsLinkName(name, wideName)) {
    if (!RemoveLink(name, wideName)) return false;
    return output ? output->CreateNew(name, wideName) : true;
  }
  if (output && output->Create(name, wideName)) return true;
  ClearAttributes(name, wideName);
  CreatePath(name, wideName, true, madeFolders);
  if (output) return output->Create(name, wideName);
  return DeleteByName(name, wideName);
}

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/containers.h"
#include "platform/disk_file.h"
#include "platform/file_backend.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/posix/posix_names.h"
#include "platform/system.h"

namespace {
constexpr int64_t kUnixEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
constexpr int64_t kTicks = 10000000;

FileTime FromTimespec(const timespec& ts) {
  return static_cast<FileTime>((static_cast<int64_t>(ts.tv_sec) + kUnixEpochSeconds) * kTicks + ts.tv_nsec / 100);
}

timespec ToTimespec(FileTime ft) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(ft / kTicks) - kUnixEpochSeconds);
  ts.tv_nsec = static_cast<long>((ft % kTicks) * 100);
  return ts;
}

uint32_t AttributesOf(const struct stat& st) {
  uint32_t a = S_ISDIR(st.st_mode) ? FileAttributeDirectory : FileAttributeArchive;
  if ((st.st_mode & S_IWUSR) == 0) a |= FileAttributeReadOnly;
  return a;
}

// What one search step found: the entry's name and its status.
void FillFromStat(const struct stat& st, FindData* out) {
  out->Size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  out->Attributes = AttributesOf(st);
  out->IsDir = IsDirAttribute(out->Attributes);
  // No creation time here: the modification time stands in for it.
  out->RawWriteTime = FromTimespec(st.st_mtim);
  out->RawAccessTime = FromTimespec(st.st_atim);
  out->RawCreationTime = out->RawWriteTime;
  out->ModifiedTime.SetFromFileTime(out->RawWriteTime);
  out->AccessedTime.SetFromFileTime(out->RawAccessTime);
  out->CreatedTime.SetFromFileTime(out->RawCreationTime);
  out->ShortName[0] = 0;
  out->IsSpecial = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
  out->IsBrokenLink = false;
}

// Status with links followed; a link that leads nowhere (or in a circle)
// gives its own status marked as broken. False when nothing is there.
bool StatEntry(const char* sysName, FindData* out) {
  struct stat st;
  if (stat(sysName, &st) == 0) {
    FillFromStat(st, out);
    return true;
  }
  if (lstat(sysName, &st) != 0) return false;
  FillFromStat(st, out);
  out->IsSpecial = true;
  out->IsBrokenLink = true;
  return true;
}

// Name = folder part of the wide mask + entry name; WideName dropped when plain ASCII.
void FillNames(const WideChar* wideMask, const WideChar* entryName, FindData* out) {
  size_t folder = static_cast<size_t>(PointToName(wideMask) - wideMask);
  if (folder >= MaxNameLength) folder = MaxNameLength - 1;
  memcpy(out->WideName, wideMask, folder * sizeof(WideChar));
  WideCopyBounded(out->WideName + folder, entryName, MaxNameLength - folder);
  WideToChar(out->WideName, out->Name, MaxNameLength);
  if (IsPrintableAscii(out->WideName)) out->WideName[0] = 0;
}

struct Search {
  DIR* dir = nullptr;
  bool single = false;  // the mask had no wildcard: one stat, no listing
  bool consumed = false;
  char folder[SystemNameSize];
  char pattern[MaxNameLength];  // ANSI name part of the mask
  WideChar wideMask[MaxNameLength];
};

void EffectiveWideMask(const char* mask, const WideChar* wideMask, WideChar* out) {
  if (wideMask[0]) WideCopyBounded(out, wideMask, MaxNameLength);
  else CharToWide(mask, out, MaxNameLength);
}

// One step of a search; false at the end.
bool SearchStep(Search* s, FindData* out) {
  char full[SystemNameSize * 2];
  if (s->single) {
    if (s->consumed) return false;
    s->consumed = true;
    char sysName[SystemNameSize];
    if (!ToSystemName(nullptr, s->wideMask, sysName)) return false;
    if (!StatEntry(sysName, out)) return false;
    FillNames(s->wideMask, PointToName(s->wideMask), out);
    return true;
  }
  if (!s->dir) return false;
  for (;;) {
    errno = 0;
    dirent* e = readdir(s->dir);
    if (!e) return false;
    WideChar wideEntry[MaxNameLength];
    FromSystemName(e->d_name, wideEntry, MaxNameLength);
    char ansiEntry[MaxNameLength];
    WideToChar(wideEntry, ansiEntry, MaxNameLength);
    if (!WildcardMatch(s->pattern, ansiEntry)) continue;
    snprintf(full, sizeof full, "%s/%s", s->folder, e->d_name);
    if (!StatEntry(full, out)) continue;
    FillNames(s->wideMask, wideEntry, out);
    return true;
  }
}

// Starts a search; null when the folder cannot be listed or the name is absent.
Search* StartSearch(const char* mask, const WideChar* wideMask) {
  Search* s = CreateObject<Search>();
  if (!s) return nullptr;
  EffectiveWideMask(mask, wideMask, s->wideMask);
  if (!IsWildcard(nullptr, s->wideMask)) {
    s->single = true;
    return s;
  }
  WideChar folder[MaxNameLength];
  GetFilePath(s->wideMask, folder, MaxNameLength);
  WideToChar(PointToName(s->wideMask), s->pattern, MaxNameLength);
  if (folder[0] == 0) {
    strcpy(s->folder, ".");
  } else {
    size_t n = WideLength(folder);
    // "dir\" lists dir; a bare root "\" lists "/".
    if (n > 1 && IsPathSeparator(folder[n - 1])) folder[n - 1] = 0;
    if (!ToSystemName(nullptr, folder, s->folder)) strcpy(s->folder, ".");
  }
  s->dir = opendir(s->folder);
  if (!s->dir) {
    DestroyObject(s);
    return nullptr;
  }
  return s;
}

void EndSearch(Search* s) {
  if (!s) return;
  if (s->dir) closedir(s->dir);
  DestroyObject(s);
}

bool IsDotName(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// The folder part last found to be real folders all the way (no link on the
// way): a run of files in one folder looks at it once, not once per file.
// Forgotten whenever names are removed or renamed or the current folder moves.
char gCheckedFolder[SystemNameSize];
size_t gCheckedLength = 0;

// The folder whose last new file came out writable by its owner. Whether a
// new file does is decided by the umask and by the folder's default ACL, so
// the next new files there do too: they need no look at their mode when they
// are not to be read-only. SIZE_MAX: none; forgotten with the checked folder.
char gWritableFolder[SystemNameSize];
size_t gWritableLength = SIZE_MAX;

void ForgetCheckedFolder() {
  gCheckedLength = 0;
  gWritableLength = SIZE_MAX;
}

// Length of the folder part of a system name ("" for a bare name).
size_t FolderLength(const char* sys) {
  const char* slash = strrchr(sys, '/');
  return slash ? static_cast<size_t>(slash - sys) : 0;
}

// SetAttributesByName on a system name; `mode` receives the mode found (0
// when the name could not be examined).
bool SetSystemAttributes(const char* sys, uint32_t attributes, mode_t* mode) {
  struct stat st;
  *mode = 0;
  if (stat(sys, &st) != 0) return false;
  *mode = st.st_mode;
  // Read-only means "no write permission" for files only: on a folder it
  // would stop anything from being created inside.
  if (S_ISDIR(st.st_mode)) return true;
  mode_t bits = st.st_mode & 07777;
  if (attributes & FileAttributeReadOnly) bits &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else bits |= S_IWUSR;
  return bits == (st.st_mode & 07777) || chmod(sys, bits) == 0;
}
}  // namespace

void TimeStamp::SetFromFileTime(FileTime utc) {
  time_t t = static_cast<time_t>(static_cast<int64_t>(utc / kTicks) - kUnixEpochSeconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) {
    Year = 0;
    return;
  }
  Year = static_cast<uint32_t>(tm.tm_year + 1900);
  Month = static_cast<uint32_t>(tm.tm_mon + 1);
  Day = static_cast<uint32_t>(tm.tm_mday);
  Hour = static_cast<uint32_t>(tm.tm_hour);
  Minute = static_cast<uint32_t>(tm.tm_min);
  Second = static_cast<uint32_t>(tm.tm_sec);
  WeekDay = static_cast<uint32_t>(tm.tm_wday);
  YearDay = file_backend::YearDayOf(Year, Month, Day);
  SubSecond = static_cast<uint32_t>(utc % kTicks);
}

FileTime TimeStamp::ToFileTime() const {
  if (Year == 0) return 0;
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  tm.tm_year = static_cast<int>(Year) - 1900;
  tm.tm_mon = static_cast<int>(Month) - 1;
  tm.tm_mday = static_cast<int>(Day);
  tm.tm_hour = static_cast<int>(Hour);
  tm.tm_min = static_cast<int>(Minute);
  tm.tm_sec = static_cast<int>(Second);
  tm.tm_isdst = -1;
  // mktime reads the zone file's state on every call (a stat per extracted
  // file). The offset to UTC changes only at the start of an hour, so the
  // start of the last hour asked for is kept and minutes and seconds added.
  static thread_local uint64_t cachedHour = 0;
  static thread_local time_t cachedStart = 0;
  time_t t;
  const bool plain = Month < 256 && Day < 256 && Hour < 256 && Minute < 60 && Second < 60;
  const uint64_t key = (static_cast<uint64_t>(Year) << 24) | (Month << 16) | (Day << 8) | Hour;
  if (plain && key == cachedHour) {
    t = cachedStart + static_cast<time_t>(Minute * 60 + Second);
  } else {
    t = mktime(&tm);
    if (plain && t != static_cast<time_t>(-1)) {
      cachedHour = key;
      cachedStart = t - static_cast<time_t>(Minute * 60 + Second);
    }
  }
  int64_t seconds = static_cast<int64_t>(t) + kUnixEpochSeconds;
  if (seconds < 0) return 0;
  return static_cast<FileTime>(seconds * kTicks + SubSecond);
}

FileTime CurrentFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts);
}

DirScan::DirScan() : FirstCall(true), FindHandle(-1) {
  Mask[0] = 0;
  WideMask[0] = 0;
}

DirScan::~DirScan() {
  if (FindHandle != -1) EndSearch(reinterpret_cast<Search*>(FindHandle));
}

void DirScan::SetMask(const char* mask) {
  if (FindHandle != -1) EndSearch(reinterpret_cast<Search*>(FindHandle));
  FindHandle = -1;
  StrCopyBounded(Mask, mask, MaxNameLength);
  if (WideMask[0] == 0) CharToWide(Mask, WideMask, MaxNameLength);
  FirstCall = true;
}

void DirScan::SetMaskWide(const WideChar* mask) {
  if (FindHandle != -1) EndSearch(reinterpret_cast<Search*>(FindHandle));
  FindHandle = -1;
  WideCopyBounded(WideMask, mask, MaxNameLength);
  WideToChar(WideMask, Mask, MaxNameLength);
  FirstCall = true;
}

bool DirScan::Next(FindData* out) {
  if (Mask[0] == 0 && WideMask[0] == 0) return false;
  for (;;) {
    if (FirstCall) {
      if (FindHandle == -1) {
        Search* s = StartSearch(Mask, WideMask);
        if (!s) {
          failed_ = true;
          return false;
        }
        FindHandle = reinterpret_cast<intptr_t>(s);
      }
    }
    if (!SearchStep(reinterpret_cast<Search*>(FindHandle), out)) return false;
    FirstCall = false;
    if (!IsDotName(PointToName(out->Name))) return true;
  }
}

bool FastFind(const char* name, const WideChar* wideName, FindData* out) {
  if (IsWildcard(name, wideName)) return false;
  Search* s = StartSearch(name ? name : "", wideName ? wideName : EmptyWide(nullptr));
  if (!s) return false;
  bool found = SearchStep(s, out);
  EndSearch(s);
  return found;
}

MkDirResult CreateDir(const char* name, const WideChar* wideName, uint32_t attributes) {
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return BadPath;
  if (QEL_FAULT(MakeFolder)) return Failed;
  if (mkdir(sys, 0777) != 0) return (errno == ENOENT || errno == ENOTDIR) ? BadPath : Failed;
  SetAttributesByName(name, wideName, attributes);
  return Success;
}

void SetTimesByName(const char* name, const TimeStamp* modified, const TimeStamp* created, const TimeStamp* accessed,
                    const WideChar* wideName) {
  if (NtMajorVersion() == 0) return;
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return;
  timespec ts[2];
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  if (accessed && accessed->IsSet()) ts[0] = ToTimespec(accessed->ToFileTime());
  if (modified && modified->IsSet()) ts[1] = ToTimespec(modified->ToFileTime());
  // Read-only files take new times here as they are (permissions do not
  // guard the owner's time changes).
  utimensat(AT_FDCWD, sys, ts, AT_SYMLINK_NOFOLLOW);
}

uint32_t GetAttributes(const char* name, const WideChar* wideName) {
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return InvalidFileAttributes;
  struct stat st;
  if (stat(sys, &st) != 0) return InvalidFileAttributes;
  return AttributesOf(st);
}

bool FileExists(const char* name, const WideChar* wideName) {
  return GetAttributes(name, wideName) != InvalidFileAttributes;
}

bool SetAttributesByName(const char* name, const WideChar* wideName, uint32_t attributes) {
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return false;
  mode_t mode;
  return SetSystemAttributes(sys, attributes, &mode);
}

bool SetNewFileAttributes(const char* name, const WideChar* wideName, uint32_t attributes) {
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return false;
  size_t folder = FolderLength(sys);
  bool writable = folder == gWritableLength && memcmp(sys, gWritableFolder, folder) == 0;
  if (writable && !(attributes & FileAttributeReadOnly)) return true;
  mode_t mode;
  bool ok = SetSystemAttributes(sys, attributes, &mode);
  gWritableLength = SIZE_MAX;
  if (S_ISREG(mode) && (mode & S_IWUSR)) {
    memcpy(gWritableFolder, sys, folder);
    gWritableLength = folder;
  }
  return ok;
}

bool DeleteByName(const char* name, const WideChar* wideName) {
  ForgetCheckedFolder();
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return false;
  struct stat st;
  if (lstat(sys, &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return unlink(sys) == 0;
}

bool RemoveDirByName(const char* name, const WideChar* wideName) {
  ForgetCheckedFolder();
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return false;
  return rmdir(sys) == 0;
}

bool RenameByName(const char* from, const char* to, const WideChar* fromWide, const WideChar* toWide) {
  ForgetCheckedFolder();
  char a[SystemNameSize], b[SystemNameSize];
  if (!ToSystemName(from, fromWide, a) || !ToSystemName(to, toWide, b)) return false;
  struct stat st;
  if (lstat(b, &st) == 0) {
    errno = EEXIST;
    return false;  // MoveFile never replaces a file
  }
  return rename(a, b) == 0;
}

namespace {
// Engine form (ANSI, backslashes) of a system path.
void SystemPathToEngine(const char* sys, char* dest, size_t size) {
  WideChar wide[MaxNameLength];
  FromSystemName(sys, wide, MaxNameLength);
  WideToChar(wide, dest, static_cast<int>(size));
}
}  // namespace

bool GetCurrentDir(char* dest, size_t size) {
  char sys[SystemNameSize];
  if (!getcwd(sys, sizeof sys)) return false;
  SystemPathToEngine(sys, dest, size);
  return true;
}

bool SetCurrentDir(const char* name, const WideChar* wideName) {
  ForgetCheckedFolder();
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return false;
  return chdir(sys) == 0;
}

bool GetTempFolder(char* dest, size_t size) {
  const char* tmp = getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = "/tmp";
  char engine[MaxNameLength];
  SystemPathToEngine(tmp, engine, sizeof engine);
  size_t n = strlen(engine);
  if (n + 2 > size) return false;
  memcpy(dest, engine, n);
  if (n == 0 || !IsPathSeparator(engine[n - 1])) dest[n++] = '\\';
  dest[n] = 0;
  return true;
}

void ToFullPath(const char* name, char* dest) {
  char full[MaxNameLength * 2];
  size_t len = 0;
  if (!IsPathSeparator(name[0])) {
    if (!GetCurrentDir(full, MaxNameLength)) {
      if (dest != name) StrCopyBounded(dest, name, MaxNameLength);
      return;
    }
    len = strlen(full);
  }
  // Append the components one by one, resolving "." and "..".
  const char* p = name;
  while (*p) {
    while (IsPathSeparator(*p)) p++;
    const char* end = p;
    while (*end && !IsPathSeparator(*end)) end++;
    size_t n = static_cast<size_t>(end - p);
    if (n == 0) break;
    if (n == 1 && p[0] == '.') {
    } else if (n == 2 && p[0] == '.' && p[1] == '.') {
      while (len > 0 && full[len - 1] != '\\') len--;
      if (len > 0) len--;
    } else {
      if (len + 1 + n >= MaxNameLength) {
        if (dest != name) StrCopyBounded(dest, name, MaxNameLength);
        return;
      }
      full[len++] = '\\';
      memcpy(full + len, p, n);
      len += n;
    }
    p = end;
  }
  if (len == 0) full[len++] = '\\';
  // A trailing separator in the name stays, as GetFullPathName keeps it.
  size_t nameLen = strlen(name);
  if (nameLen && IsPathSeparator(name[nameLen - 1]) && full[len - 1] != '\\') full[len++] = '\\';
  full[len] = 0;
  StrCopyBounded(dest, full, MaxNameLength);
}

const uint32_t LinkOnPathError = ELOOP;

bool NothingAtName(const char* name, const WideChar* wideName) {
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return false;
  struct stat st;
  return lstat(sys, &st) != 0 && errno == ENOENT;
}

bool IsLinkName(const char* name, const WideChar* wideName) {
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return false;
  struct stat st;
  return lstat(sys, &st) == 0 && S_ISLNK(st.st_mode);
}

bool PathHasLink(const char* name, const WideChar* wideName, bool includeLast) {
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys) || sys[0] == '/') return false;
  size_t length = strlen(sys);
  size_t from = 0;
  if (gCheckedLength > 0 && gCheckedLength < length && sys[gCheckedLength] == '/' &&
      memcmp(sys, gCheckedFolder, gCheckedLength) == 0)
    from = gCheckedLength + 1;
  for (size_t end = from; end <= length; end++) {
    if (sys[end] != '/' && sys[end] != 0) continue;
    if (end == 0 || sys[end - 1] == '/') continue;  // an empty component
    if (sys[end] == 0 && !includeLast) break;
    char saved = sys[end];
    sys[end] = 0;
    struct stat st;
    bool present = lstat(sys, &st) == 0;
    sys[end] = saved;
    // Nothing below a missing folder exists yet: it will be made as a folder.
    if (!present) return false;
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return true;
    }
    if (saved == '/' && S_ISDIR(st.st_mode)) {
      memcpy(gCheckedFolder, sys, end);
      gCheckedLength = end;
    }
  }
  return false;
}

bool GetFileIdentity(const char* name, const WideChar* wideName, FileIdentity* out) {
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return false;
  struct stat st;
  if (stat(sys, &st) != 0) return false;
  out->Volume = static_cast<uint64_t>(st.st_dev);
  out->Index = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool HasUndecodableBytes(const WideChar* name) {
  for (size_t i = 0; name[i]; i++) {
    if (name[i] >= 0xD800 && name[i] <= 0xDBFF && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      i++;  // a pair is a character
      continue;
    }
    if (name[i] >= 0xDC80 && name[i] <= 0xDCFF) return true;
  }
  return false;
}

/*
 * The file-system layer on Windows: directory listing, time conversion, attributes, creating,
 * deleting and renaming by name, link checks and file identity. A name arrives as an ANSI string
 * and an optional wide one, and UseWideName picks which family of system calls gets it.
 * DirScan::Next and FastFind both drive SearchStep with a find handle; it fills FindData with the
 * folder part of the mask joined to the listed name, both name forms and the converted times.
 * Times cross as UTC FILETIME values and become local TimeStamp fields through SetFromFileTime,
 * which ToFileTime reverses. Link checks read the reparse tag of entries marked as reparse points.
 */
#include <windows.h>

#include <cstring>

#include "platform/disk_file.h"
#include "platform/fault_injection.h"
#include "platform/file_backend.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace {
const wchar_t* W(const WideChar* p) { return reinterpret_cast<const wchar_t*>(p); }
const WideChar* U(const wchar_t* p) { return reinterpret_cast<const WideChar*>(p); }

// A FILETIME counts 100-nanosecond units in two 32-bit halves, joined here high over low.
FileTime FromFt(const FILETIME& ft) { return (static_cast<FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
FILETIME ToFt(FileTime t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

template <typename Data>
void FillCommon(const Data& fd, FindData* out) {
  out->Size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) + fd.nFileSizeLow;
  out->Attributes = fd.dwFileAttributes;
  out->IsDir = IsDirAttribute(out->Attributes);
  out->RawCreationTime = FromFt(fd.ftCreationTime);
  out->RawAccessTime = FromFt(fd.ftLastAccessTime);
  out->RawWriteTime = FromFt(fd.ftLastWriteTime);
  out->ModifiedTime.SetFromFileTime(out->RawWriteTime);
  out->CreatedTime.SetFromFileTime(out->RawCreationTime);
  out->AccessedTime.SetFromFileTime(out->RawAccessTime);
  // A listing shows only files and folders; a dangling link shows as one of
  // them and fails when it is opened.
  out->IsSpecial = false;
  out->IsBrokenLink = false;
}

// One search step; starts the search when *handle is INVALID_HANDLE_VALUE.
bool SearchStep(const char* mask, const WideChar* wideMask, HANDLE* handle, FindData* out) {
  // The wide calls serve whenever NtMajorVersion is non-zero; the narrow branch below is used
  // otherwise.
  if (NtMajorVersion() != 0) {
    WideChar searchMask[MaxNameLength];
    if (wideMask && *wideMask)
      WideCopyBounded(searchMask, wideMask, MaxNameLength);
    else
      CharToWide(mask, searchMask, MaxNameLength);
    WIN32_FIND_DATAW fd;
    if (*handle == INVALID_HANDLE_VALUE) {
      *handle = FindFirstFileW(W(searchMask), &fd);
      if (*handle == INVALID_HANDLE_VALUE) return false;
    } else if (!FindNextFileW(*handle, &fd)) {
      return false;
    }
    size_t folder = static_cast<size_t>(PointToName(searchMask) - searchMask);
    if (folder >= MaxNameLength) folder = MaxNameLength - 1;
    memcpy(out->WideName, searchMask, folder * sizeof(WideChar));
    WideCopyBounded(out->WideName + folder, U(fd.cFileName), MaxNameLength - folder);
    WideToChar(out->WideName, out->Name, MaxNameLength);
    WideToChar(U(fd.cAlternateFileName), out->ShortName, MaxNameLength);
    // A name of printable ASCII needs no wide form, so that form is left empty.
    if (IsPrintableAscii(out->WideName)) out->WideName[0] = 0;
    FillCommon(fd, out);
    return true;
  }
  char searchMask[MaxNameLength];
  if (mask && *mask)
    StrCopyBounded(searchMask, mask, MaxNameLength);
  else
    WideToChar(EmptyWide(wideMask), searchMask, MaxNameLength);
  WIN32_FIND_DATAA fd;
  if (*handle == INVALID_HANDLE_VALUE) {
    *handle = FindFirstFileA(searchMask, &fd);
    if (*handle == INVALID_HANDLE_VALUE) return false;
  } else if (!FindNextFileA(*handle, &fd)) {
    return false;
  }
  size_t folder = static_cast<size_t>(PointToName(searchMask) - searchMask);
  if (folder >= MaxNameLength) folder = MaxNameLength - 1;
  memcpy(out->Name, searchMask, folder);
  StrCopyBounded(out->Name + folder, fd.cFileName, MaxNameLength - folder);
  CharToWide(out->Name, out->WideName, MaxNameLength);
  StrCopyBounded(out->ShortName, fd.cAlternateFileName, MaxNameLength);
  if (IsPrintableAscii(out->Name)) out->WideName[0] = 0;
  FillCommon(fd, out);
  return true;
}
}  // namespace

// A failed conversion sets Year to 0 and leaves the other fields as they were.
void TimeStamp::SetFromFileTime(FileTime utc) {
  FILETIME in = ToFt(utc), local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&in, &local) || !FileTimeToSystemTime(&local, &st)) {
    Year = 0;
    return;
  }
  Year = st.wYear;
  Month = st.wMonth;
  Day = st.wDay;
  Hour = st.wHour;
  Minute = st.wMinute;
  Second = st.wSecond;
  WeekDay = st.wDayOfWeek;
  YearDay = file_backend::YearDayOf(Year, Month, Day);
  st.wMilliseconds = 0;
  FILETIME whole;
  SystemTimeToFileTime(&st, &whole);
  // The remainder in 100-ns units below the whole second: 12:00:00.1234567 gives 1234567. Only the
  // low halves are subtracted, since the difference is under 10,000,000 and unsigned wrap absorbs
  // a borrow from the high half.
  SubSecond = local.dwLowDateTime - whole.dwLowDateTime;
}

// WeekDay and YearDay are not used; invalid fields or a failed local-to-UTC step give 0.
FileTime TimeStamp::ToFileTime() const {
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(Year);
  st.wMonth = static_cast<WORD>(Month);
  st.wDay = static_cast<WORD>(Day);
  st.wHour = static_cast<WORD>(Hour);
  st.wMinute = static_cast<WORD>(Minute);
  st.wSecond = static_cast<WORD>(Second);
  st.wMilliseconds = 0;
  st.wDayOfWeek = 0;
  FILETIME local, utc;
  if (!SystemTimeToFileTime(&st, &local)) return 0;
  FileTime value = FromFt(local) + SubSecond;
  local = ToFt(value);
  if (!LocalFileTimeToFileTime(&local, &utc)) return 0;
  return FromFt(utc);
}

FileTime CurrentFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return FromFt(ft);
}

// -1 is the value of INVALID_HANDLE_VALUE, which SearchStep reads as a search not yet started.
DirScan::DirScan() : FirstCall(true), FindHandle(-1) {
  Mask[0] = 0;
  WideMask[0] = 0;
}

DirScan::~DirScan() {
  if (FindHandle != -1) FindClose(reinterpret_cast<HANDLE>(FindHandle));
}

// Closes any search in progress, so the next Next starts over; the wide mask is derived from the
// narrow one only while it is empty.
void DirScan::SetMask(const char* mask) {
  if (FindHandle != -1) FindClose(reinterpret_cast<HANDLE>(FindHandle));
  FindHandle = -1;
  StrCopyBounded(Mask, mask, MaxNameLength);
  if (WideMask[0] == 0) CharToWide(Mask, WideMask, MaxNameLength);
  FirstCall = true;
}

// The narrow mask is derived from the wide one.
void DirScan::SetMaskWide(const WideChar* mask) {
  if (FindHandle != -1) FindClose(reinterpret_cast<HANDLE>(FindHandle));
  FindHandle = -1;
  WideCopyBounded(WideMask, mask, MaxNameLength);
  WideToChar(WideMask, Mask, MaxNameLength);
  FirstCall = true;
}

// Skips the . and .. entries; failed_ is set only when the first step fails for a reason other
// than finding no match, so an empty result is not an error.
bool DirScan::Next(FindData* out) {
  if (Mask[0] == 0 && WideMask[0] == 0) return false;
  for (;;) {
    HANDLE h = reinterpret_cast<HANDLE>(FindHandle);
    bool starting = h == INVALID_HANDLE_VALUE;
    bool ok = SearchStep(Mask, WideMask, &h, out);
    FindHandle = reinterpret_cast<intptr_t>(h);
    if (!ok) {
      DWORD e = GetLastError();
      if (starting && e != ERROR_FILE_NOT_FOUND && e != ERROR_NO_MORE_FILES) failed_ = true;
      return false;
    }
    FirstCall = false;
    // The listed name decides: a full-width "．．" only looks like ".." once
    // converted to the narrow form.
    if (out->WideName[0]) {
      const WideChar* wide = PointToName(out->WideName);
      if (!(wide[0] == '.' && (wide[1] == 0 || (wide[1] == '.' && wide[2] == 0)))) return true;
      continue;
    }
    const char* name = PointToName(out->Name);
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) return true;
  }
}

// Wildcards are refused so the single step describes exactly the named entry; the search handle is
// closed at once.
bool FastFind(const char* name, const WideChar* wideName, FindData* out) {
  if (IsWildcard(name, wideName)) return false;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (!SearchStep(name ? name : "", wideName, &h, out)) return false;
  FindClose(h);
  return true;
}

// Attributes are applied after the folder is made; a missing part of the path gives BadPath.
MkDirResult CreateDir(const char* name, const WideChar* wideName, uint32_t attributes) {
  if (QEL_FAULT(MakeFolder)) return Failed;
  BOOL ok = UseWideName(wideName) ? CreateDirectoryW(W(wideName), nullptr) : CreateDirectoryA(name, nullptr);
  if (ok) {
    SetAttributesByName(name, wideName, attributes);
    return Success;
  }
  DWORD e = GetLastError();
  return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? BadPath : Failed;
}

// Does nothing when NtMajorVersion is 0. A read-only entry is cleared first because an open for
// writing fails on it, and its attributes are restored after the times are set.
void SetTimesByName(const char* name, const TimeStamp* modified, const TimeStamp* created, const TimeStamp* accessed,
                    const WideChar* wideName) {
  if (NtMajorVersion() == 0) return;
  DWORD attributes = GetAttributes(name, wideName);
  bool cleared = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  if (cleared) SetAttributesByName(name, wideName, 0);
  // Backup semantics let folders be opened; opening the reparse point sets the times of a link
  // itself, not of its target.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = UseWideName(wideName) ? CreateFileW(W(wideName), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, flags, nullptr)
                                   : CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  file_backend::SetHandleStamps(reinterpret_cast<FileHandle>(h), modified, created, accessed);
  CloseHandle(h);
  if (cleared) SetAttributesByName(name, wideName, attributes);
}

uint32_t GetAttributes(const char* name, const WideChar* wideName) {
  return UseWideName(wideName) ? GetFileAttributesW(W(wideName)) : GetFileAttributesA(name ? name : "");
}

bool FileExists(const char* name, const WideChar* wideName) {
  return GetAttributes(name, wideName) != INVALID_FILE_ATTRIBUTES;
}

bool SetAttributesByName(const char* name, const WideChar* wideName, uint32_t attributes) {
  BOOL ok = UseWideName(wideName) ? SetFileAttributesW(W(wideName), attributes)
                                  : SetFileAttributesA(name ? name : "", attributes);
  return ok != 0;
}

// A new file takes the folder's inherited attributes, which only the call
// itself would clear: it is always made.
bool SetNewFileAttributes(const char* name, const WideChar* wideName, uint32_t attributes) {
  return SetAttributesByName(name, wideName, attributes);
}

bool DeleteByName(const char* name, const WideChar* wideName) {
  BOOL ok = UseWideName(wideName) ? DeleteFileW(W(wideName)) : DeleteFileA(name ? name : "");
  return ok != 0;
}

bool RemoveDirByName(const char* name, const WideChar* wideName) {
  BOOL ok = UseWideName(wideName) ? RemoveDirectoryW(W(wideName)) : RemoveDirectoryA(name ? name : "");
  return ok != 0;
}

bool RenameByName(const char* from, const char* to, const WideChar* fromWide, const WideChar* toWide) {
  if (UseWideName(fromWide) || UseWideName(toWide)) {
    WideChar a[MaxNameLength], b[MaxNameLength];
    if (UseWideName(fromWide)) WideCopyBounded(a, fromWide, MaxNameLength);
    else CharToWide(from, a, MaxNameLength);
    if (UseWideName(toWide)) WideCopyBounded(b, toWide, MaxNameLength);
    else CharToWide(to, b, MaxNameLength);
    return MoveFileW(W(a), W(b)) != 0;
  }
  return MoveFileA(from, to) != 0;
}

bool GetCurrentDir(char* dest, size_t size) {
  // When the buffer is too small the system returns the size it needs, terminator included, so a
  // result of size or more means it did not fit.
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), dest);
  return n != 0 && n < size;
}

bool SetCurrentDir(const char* name, const WideChar* wideName) {
  if (UseWideName(wideName)) return SetCurrentDirectoryW(W(wideName)) != 0;
  return SetCurrentDirectoryA(name) != 0;
}

bool GetTempFolder(char* dest, size_t size) {
  DWORD n = GetTempPathA(static_cast<DWORD>(size), dest);
  return n != 0 && n < size;
}

// dest must hold MaxNameLength bytes; when the system call fails or the result is too long, the
// name is copied unchanged, and nothing is done if dest is name itself.
void ToFullPath(const char* name, char* dest) {
  char full[MaxNameLength];
  char* filePart;
  DWORD n = GetFullPathNameA(name, sizeof full, full, &filePart);
  if (n != 0 && n < sizeof full)
    strcpy(dest, full);
  else if (dest != name)
    StrCopyBounded(dest, name, MaxNameLength);
}

// ERROR_STOPPED_ON_SYMLINK, which the headers at hand do not name.
const uint32_t LinkOnPathError = 681;

namespace {
// Symbolic links, junctions (mount points) and the links of the Linux
// subsystem; other reparse points (cloud files, deduplicated files) hold data.
// No real reparse point has the tag 0: a system that reports it (Wine, for a
// folder link) does not say what the point is, and it is taken for a link.
bool IsLinkTag(DWORD tag) { return tag == 0 || tag == 0xA000000C || tag == 0xA0000003 || tag == 0xA000001D; }

// `attributes`: those of `name`, which the caller has just asked for.
bool IsLinkWide(const WideChar* name, DWORD attributes) {
  // The caller's attributes spare a second query; an entry that is no reparse point, or has no
  // attributes, is no link.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(W(name), &fd);
  // A reparse point whose kind cannot be read is taken for a link.
  if (h == INVALID_HANDLE_VALUE) return true;
  FindClose(h);
  // dwReserved0 carries the reparse tag when the entry is a reparse point.
  return IsLinkTag(fd.dwReserved0);
}

void WideOf(const char* name, const WideChar* wideName, WideChar* out) {
  if (wideName && wideName[0])
    WideCopyBounded(out, wideName, MaxNameLength);
  else
    CharToWide(name ? name : "", out, MaxNameLength);
}
}  // namespace

// An empty name is no link.
bool IsLinkName(const char* name, const WideChar* wideName) {
  WideChar wide[MaxNameLength];
  WideOf(name, wideName, wide);
  return wide[0] != 0 && IsLinkWide(wide, GetFileAttributesW(W(wide)));
}

// True only when neither a link nor any attributes are found at the name.
bool NothingAtName(const char* name, const WideChar* wideName) {
  return !IsLinkName(name, wideName) && !FileExists(name, wideName);
}

// Checks each prefix that ends before a separator, left to right: a\b\c checks a and a\b, then
// a\b\c only with includeLast. Names starting with a separator or a drive letter return false at
// once, empty parts from doubled separators are skipped, and the first missing prefix ends the
// walk with false.
bool PathHasLink(const char* name, const WideChar* wideName, bool includeLast) {
  WideChar wide[MaxNameLength];
  WideOf(name, wideName, wide);
  if (wide[0] == 0 || IsPathSeparator(wide[0]) || wide[1] == ':') return false;
  size_t length = WideLength(wide);
  for (size_t end = 0; end <= length; end++) {
    if (!IsPathSeparator(wide[end]) && wide[end] != 0) continue;
    if (end == 0 || IsPathSeparator(wide[end - 1])) continue;
    if (wide[end] == 0 && !includeLast) break;
    WideChar saved = wide[end];
    // The terminator is placed only for the query and restored before any return.
    wide[end] = 0;
    DWORD attributes = GetFileAttributesW(W(wide));
    bool link = IsLinkWide(wide, attributes);
    wide[end] = saved;
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (link) {
      // Callers read this code as the reason the path was refused.
      SetLastError(LinkOnPathError);
      return true;
    }
  }
  return false;
}

// Access 0 queries information only, backup semantics allow folders, and every sharing mode is
// granted so files open elsewhere are not refused; two names with the same volume serial and
// 64-bit index are the same file.
bool GetFileIdentity(const char* name, const WideChar* wideName, FileIdentity* out) {
  HANDLE h = UseWideName(wideName)
                 ? CreateFileW(W(wideName), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                 : CreateFileA(name ? name : "", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  out->Volume = info.dwVolumeSerialNumber;
  out->Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Returns false for every name on this backend.
bool HasUndecodableBytes(const WideChar*) { return false; }

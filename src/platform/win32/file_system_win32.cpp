#include <windows.h>

#include <cstring>

#include "platform/disk_file.h"
#include "platform/file_backend.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace {
const wchar_t* W(const WideChar* p) { return reinterpret_cast<const wchar_t*>(p); }
const WideChar* U(const wchar_t* p) { return reinterpret_cast<const WideChar*>(p); }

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
}

// One search step; starts the search when *handle is INVALID_HANDLE_VALUE.
bool SearchStep(const char* mask, const WideChar* wideMask, HANDLE* handle, FindData* out) {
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
  SubSecond = local.dwLowDateTime - whole.dwLowDateTime;
}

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

DirScan::DirScan() : FirstCall(true), FindHandle(-1) {
  Mask[0] = 0;
  WideMask[0] = 0;
}

DirScan::~DirScan() {
  if (FindHandle != -1) FindClose(reinterpret_cast<HANDLE>(FindHandle));
}

void DirScan::SetMask(const char* mask) {
  if (FindHandle != -1) FindClose(reinterpret_cast<HANDLE>(FindHandle));
  FindHandle = -1;
  StrCopyBounded(Mask, mask, MaxNameLength);
  if (WideMask[0] == 0) CharToWide(Mask, WideMask, MaxNameLength);
  FirstCall = true;
}

void DirScan::SetMaskWide(const WideChar* mask) {
  if (FindHandle != -1) FindClose(reinterpret_cast<HANDLE>(FindHandle));
  FindHandle = -1;
  WideCopyBounded(WideMask, mask, MaxNameLength);
  WideToChar(WideMask, Mask, MaxNameLength);
  FirstCall = true;
}

bool DirScan::Next(FindData* out) {
  if (Mask[0] == 0 && WideMask[0] == 0) return false;
  for (;;) {
    HANDLE h = reinterpret_cast<HANDLE>(FindHandle);
    bool ok = SearchStep(Mask, WideMask, &h, out);
    FindHandle = reinterpret_cast<intptr_t>(h);
    if (!ok) return false;
    FirstCall = false;
    const char* name = PointToName(out->Name);
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) return true;
  }
}

bool FastFind(const char* name, const WideChar* wideName, FindData* out) {
  if (IsWildcard(name, wideName)) return false;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (!SearchStep(name ? name : "", wideName, &h, out)) return false;
  FindClose(h);
  return true;
}

MkDirResult CreateDir(const char* name, const WideChar* wideName, uint32_t attributes) {
  BOOL ok = UseWideName(wideName) ? CreateDirectoryW(W(wideName), nullptr) : CreateDirectoryA(name, nullptr);
  if (ok) {
    SetAttributesByName(name, wideName, attributes);
    return Success;
  }
  DWORD e = GetLastError();
  return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? BadPath : Failed;
}

void SetTimesByName(const char* name, const TimeStamp* modified, const TimeStamp* created, const TimeStamp* accessed) {
  if (NtMajorVersion() == 0) return;
  bool useM = modified && modified->IsSet(), useC = created && created->IsSet(), useA = accessed && accessed->IsSet();
  DWORD attributes = GetFileAttributesA(name);
  bool cleared = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  if (cleared) SetFileAttributesA(name, 0);
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FILETIME m, c, a;
  if (useM) m = ToFt(modified->ToFileTime());
  if (useC) c = ToFt(created->ToFileTime());
  if (useA) a = ToFt(accessed->ToFileTime());
  SetFileTime(h, useC ? &c : nullptr, useA ? &a : nullptr, useM ? &m : nullptr);
  CloseHandle(h);
  if (cleared) SetFileAttributesA(name, attributes);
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

bool DeleteByName(const char* name, const WideChar* wideName) {
  BOOL ok = UseWideName(wideName) ? DeleteFileW(W(wideName)) : DeleteFileA(name ? name : "");
  return ok != 0;
}

bool RemoveDirByName(const char* name, const WideChar* wideName) {
  BOOL ok = UseWideName(wideName) ? RemoveDirectoryW(W(wideName)) : RemoveDirectoryA(name ? name : "");
  return ok != 0;
}

bool RenameByName(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

bool GetCurrentDir(char* dest, size_t size) {
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), dest);
  return n != 0 && n < size;
}

bool SetCurrentDir(const char* name) { return SetCurrentDirectoryA(name) != 0; }

bool GetTempFolder(char* dest, size_t size) {
  DWORD n = GetTempPathA(static_cast<DWORD>(size), dest);
  return n != 0 && n < size;
}

void ToFullPath(const char* name, char* dest) {
  char full[MaxNameLength];
  char* filePart;
  DWORD n = GetFullPathNameA(name, sizeof full, full, &filePart);
  if (n != 0 && n < sizeof full)
    strcpy(dest, full);
  else if (dest != name)
    StrCopyBounded(dest, name, MaxNameLength);
}

#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/charset.h"

class NameList;

// Win32 file attribute bits; the POSIX backend maps read-only to the missing
// write permission and reports directories with FileAttributeDirectory.
constexpr uint32_t FileAttributeReadOnly = 0x1;
constexpr uint32_t FileAttributeHidden = 0x2;
constexpr uint32_t FileAttributeSystem = 0x4;
constexpr uint32_t FileAttributeDirectory = 0x10;
constexpr uint32_t FileAttributeArchive = 0x20;
constexpr uint32_t FileAttributeNormal = 0x80;
constexpr uint32_t InvalidFileAttributes = 0xFFFFFFFFu;

// FILETIME as one number: 100-ns units since 1601-01-01 UTC.
using FileTime = uint64_t;

// A point in local time with a 100-ns remainder; Year 0 means "not set".
struct TimeStamp {
  uint32_t Year = 0;
  uint32_t Month = 0;
  uint32_t Day = 0;
  uint32_t Hour = 0;
  uint32_t Minute = 0;
  uint32_t Second = 0;
  uint32_t SubSecond = 0;  // 0..9,999,999
  uint32_t WeekDay = 0;    // 0 = Sunday; filled only by SetFromFileTime
  uint32_t YearDay = 0;    // from 0; filled only by SetFromFileTime

  void Clear() { Year = 0; }
  bool IsSet() const { return Year != 0; }
  void SetFromFileTime(FileTime utc);
  FileTime ToFileTime() const;
  // The UTC FILETIME, or 0 when not set.
  uint64_t ToInt64() const;
  void SetFromDos(uint32_t dosTime);
  // MS-DOS date-time of this local time (two-second resolution); for writers.
  uint32_t ToDos() const;
  bool operator==(const TimeStamp& other) const;
  bool operator!=(const TimeStamp& other) const { return !(*this == other); }
};
bool IsLater(const TimeStamp& a, const TimeStamp& b);
bool IsLaterOrEqual(const TimeStamp& a, const TimeStamp& b);
bool IsLeapYear(uint32_t year);
// The current time as a UTC FILETIME.
FileTime CurrentFileTime();

// One directory entry found by DirScan or FastFind.
struct FindData {
  char Name[MaxNameLength];          // folder part of the mask + entry name
  WideChar WideName[MaxNameLength];  // empty when Name is printable ASCII
  uint64_t Size;
  uint32_t Attributes;
  bool IsDir;
  TimeStamp ModifiedTime;
  TimeStamp CreatedTime;
  TimeStamp AccessedTime;
  char ShortName[MaxNameLength];  // 8.3 alias, empty when none
  FileTime RawCreationTime;
  FileTime RawAccessTime;
  FileTime RawWriteTime;
  // Neither a regular file nor a folder once links are followed: a device, a
  // pipe, a socket, or a link that leads nowhere or round in a circle.
  bool IsSpecial;
  bool IsBrokenLink;  // of those, a link whose target cannot be reached
};

// Walks the entries matching a mask ("dir\*"), skipping "." and "..".
class DirScan {
 public:
  DirScan();
  ~DirScan();
  DirScan(const DirScan&) = delete;
  DirScan& operator=(const DirScan&) = delete;

  void SetMask(const char* mask);
  // Sets a wide mask (and its narrow conversion); for names outside the ANSI page.
  void SetMaskWide(const WideChar* mask);
  bool Next(FindData* out);
  // After Next returned false: true when the folder could not be listed at
  // all (the system's last error tells why), not merely when it is done.
  bool Failed() const { return failed_; }

  char Mask[MaxNameLength];
  WideChar WideMask[MaxNameLength];
  bool FirstCall;
  intptr_t FindHandle;  // backend search handle; -1 when none

 private:
  bool failed_ = false;
};

// True and the entry when exactly this name exists (false for wildcards).
bool FastFind(const char* name, const WideChar* wideName, FindData* out);

enum MkDirResult : int { Success = 0, Failed = 1, BadPath = 2 };
MkDirResult CreateDir(const char* name, const WideChar* wideName, uint32_t attributes);
// Creates every folder of the path (at backslashes only); the last component
// too unless skipLastComponent. Each folder it makes is added to `made` when
// given.
void CreatePath(const char* path, const WideChar* widePath, bool skipLastComponent, NameList* made = nullptr);

// A link at `name` itself gets the times, never what it leads to.
void SetTimesByName(const char* name, const TimeStamp* modified, const TimeStamp* created,
                    const TimeStamp* accessed, const WideChar* wideName = nullptr);
bool FileExists(const char* name, const WideChar* wideName = nullptr);
bool IsDirAttribute(uint32_t attributes);
uint32_t GetAttributes(const char* name, const WideChar* wideName = nullptr);
bool SetAttributesByName(const char* name, const WideChar* wideName, uint32_t attributes);
// The same for a file that an exclusive create has just made; it may skip the
// call where files made there already come out with those attributes.
bool SetNewFileAttributes(const char* name, const WideChar* wideName, uint32_t attributes);
bool ClearAttributes(const char* name, const WideChar* wideName = nullptr);
bool DeleteByName(const char* name, const WideChar* wideName = nullptr);
// GetFullPathNameA; on failure dest receives the name itself.
void ToFullPath(const char* name, char* dest);

// Further calls the application and tools need (MoveFileA/MoveFileExA,
// RemoveDirectory, Get/SetCurrentDirectoryA, GetTempPathA).
bool RenameByName(const char* from, const char* to, const WideChar* fromWide = nullptr,
                  const WideChar* toWide = nullptr);
bool RemoveDirByName(const char* name, const WideChar* wideName = nullptr);
bool GetCurrentDir(char* dest, size_t size);
bool SetCurrentDir(const char* name, const WideChar* wideName = nullptr);

// Links. The format has no link entries, so a link below the destination
// folder was put there by someone else; extraction never writes through one.
// True when `name` itself is a symbolic link or a junction (on POSIX any
// symbolic link), even one that leads nowhere; the link is not followed.
bool IsLinkName(const char* name, const WideChar* wideName = nullptr);
// True only when the system says nothing at all, not even a dangling link,
// stands at the name (one look where FileExists and IsLinkName take two).
bool NothingAtName(const char* name, const WideChar* wideName);
// True when a folder on the relative path `name` (and with `includeLast` the
// last component too) is such a link. Absolute names are not examined. Sets
// the system's last error to LinkOnPathError when it finds one.
bool PathHasLink(const char* name, const WideChar* wideName, bool includeLast);
// The system's own code for "the path stops at a link" (ELOOP on POSIX,
// ERROR_STOPPED_ON_SYMLINK on Windows).
extern const uint32_t LinkOnPathError;

// The identity of a file or folder (links followed): two names with the same
// identity are the same object. False when it cannot be had.
struct FileIdentity {
  uint64_t Volume = 0;
  uint64_t Index = 0;
  bool operator==(const FileIdentity& o) const { return Volume == o.Volume && Index == o.Index; }
};
bool GetFileIdentity(const char* name, const WideChar* wideName, FileIdentity* out);

// A backslash inside a POSIX file name, where the engine would read it as a
// separator, travels as this unit (see posix_names.h).
constexpr WideChar EscapedBackslash = 0xDC5C;

// True when a name found on disk carries bytes that are not text in the
// system's encoding (a POSIX name that is not UTF-8); the name still opens.
bool HasUndecodableBytes(const WideChar* name);
// The system's temporary folder with a trailing backslash.
bool GetTempFolder(char* dest, size_t size);

#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/charset.h"
#include "platform/file_system.h"

// Seek methods (the Win32 values).
enum SeekMethod : int { FileBegin = 0, FileCurrent = 1, FileEnd = 2 };

// Backend file handle (a Win32 HANDLE or a POSIX descriptor).
using FileHandle = intptr_t;
constexpr FileHandle InvalidFileHandle = -1;

// The one file abstraction: every byte read or written goes through it.
// Failures are reported through the platform error handler (in the engine
// most reports end the process) unless ReportErrors is clear. A file made by Create that is still
// open when the object is destroyed, or when the process stops, is deleted.
class DiskFile {
 public:
  DiskFile();
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Callers close first: Open and Create do not close an earlier handle.
  bool Open(const char* name, const WideChar* wideName = nullptr, bool update = false, bool openShared = false);
  bool OpenOrReport(const char* name, const WideChar* wideName = nullptr);
  // With `exclusive` (CreateNew) the create fails when anything, a link
  // included, stands at the name.
  bool Create(const char* name, const WideChar* wideName = nullptr, bool exclusive = false);
  bool CreateNew(const char* name, const WideChar* wideName = nullptr) { return Create(name, wideName, true); }
  bool CreateOrReport(const char* name, const WideChar* wideName = nullptr);
  bool Close();
  bool Delete();

  // Bytes read (0 at the end); -1 only when ReportErrors is clear.
  int Read(void* buffer, int32_t count);
  // Bytes read, or -1 on failure, never reported.
  int ReadRaw(void* buffer, int32_t count);
  // The byte read; 0 at the end of the file.
  uint8_t ReadByte();
  void Write(const void* data, int32_t count);
  // Writes larger blocks in pieces (for callers holding size_t counts).
  void WriteLarge(const void* data, size_t count);
  bool Seek(int64_t offset, int method);
  bool SeekRaw(int64_t offset, int method);
  int64_t Tell();
  int64_t FileLength();
  bool Truncate();
  void Preallocate(int64_t size);
  void SetTimes(const TimeStamp* modified, const TimeStamp* created, const TimeStamp* accessed);
  bool SetAttributes(uint32_t attributes);
  bool IsDevice();
  bool IsOpened() const { return Handle != InvalidFileHandle; }
  // From now on reads smaller than a few KB are served from a buffer that one
  // system call fills, and seeks within it ask the system for nothing: an
  // archive of small files is read a header and a few hundred bytes at a
  // time. Only for files that are read, never written.
  void ReadAhead() { AheadWanted = true; }

  FileHandle Handle;
  bool Created;
  bool ReportErrors;
  bool ShareWrite;
  char FileName[MaxNameLength];
  WideChar WideFileName[MaxNameLength];
  uint32_t CloseCount;

 private:
  // The position as the system last reported it, moved along by every read
  // and write (with a read-ahead buffer: the reader's position within it);
  // -1 when unknown (a pipe never gets one). The length, only of a
  // file opened for reading, does not change under the reader. Extracting
  // many small files asked the system for both several times per file.
  int64_t KnownPosition;
  int64_t KnownLength;
  // The read-ahead buffer holds the file's bytes from KnownPosition -
  // AheadPos to KnownPosition - AheadPos + AheadEnd; the system's position is
  // at the end of them.
  uint8_t* Ahead;
  uint32_t AheadPos;
  uint32_t AheadEnd;
  bool AheadWanted;
  // Made by CreateNew: nothing stood at the name, so the file is a new
  // regular one.
  bool MadeNew;

  void StoreNames(const char* name, const WideChar* wideName);
};

constexpr int OpenFileTableSize = 256;
extern DiskFile* OpenFileTable[OpenFileTableSize];
extern int CloseAllDepth;

// Closes every registered file without reports and deletes unfinished output
// files; true when every one succeeded.
bool CloseAllFiles();

// Saves a file's position and restores it at the end of the scope, unless the
// file was closed (and perhaps reopened) in between.
class FilePositionGuard {
 public:
  explicit FilePositionGuard(DiskFile& file);
  ~FilePositionGuard();
  FilePositionGuard(const FilePositionGuard&) = delete;
  FilePositionGuard& operator=(const FilePositionGuard&) = delete;

 private:
  DiskFile& File;
  int64_t SavedPosition;
  uint32_t SavedCloseCount;
};

// The file-system name a backend hands to the system for a name pair: the
// wide name when NtMajorVersion() != 0 and it is non-empty, else the narrow.
bool UseWideName(const WideChar* wideName);

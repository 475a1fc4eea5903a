/*
 * Builds DiskFile on the file_backend calls. It caches position and length to spare system calls
 * and can keep an optional read-ahead buffer. Open and Create enter each file in OpenFileTable,
 * while Close and the destructor take it out; CloseAllFiles walks the table to close inputs and
 * delete unfinished outputs. Every read, write and seek moves KnownPosition, so Tell can usually
 * answer without the system; -1 there forces a query. FilePositionGuard compares CloseCount to
 * decide whether a saved position still applies.
 */
#include "platform/disk_file.h"

#include <cstring>

#include "platform/containers.h"
#include "platform/file_backend.h"
#include "platform/platform_errors.h"
#include "platform/system.h"

DiskFile* OpenFileTable[OpenFileTableSize];
int CloseAllDepth = 0;

namespace {
// Reads below AheadLimit go through the buffer; larger ones (the decoder's
// and the stored copy's) land in the caller's buffer as before.
constexpr uint32_t AheadSize = 0x10000;
constexpr int32_t AheadLimit = 0x2000;

// A file already in the table is not entered twice, so reopening through the same object never
// takes a second slot.
void Register(DiskFile* file) {
  for (DiskFile* slot : OpenFileTable)
    if (slot == file) return;
  for (DiskFile*& slot : OpenFileTable) {
    if (slot == nullptr) {
      slot = file;
      return;
    }
  }
  // A full table leaves the file unregistered: CloseAllFiles will not see it.
}

void Unregister(DiskFile* file) {
  for (DiskFile*& slot : OpenFileTable) {
    if (slot == file) {
      slot = nullptr;
      return;
    }
  }
}
}  // namespace

bool UseWideName(const WideChar* wideName) { return NtMajorVersion() != 0 && wideName != nullptr && wideName[0] != 0; }

DiskFile::DiskFile()
    : Handle(InvalidFileHandle),
      Created(false),
      ReportErrors(true),
      ShareWrite(false),
      CloseCount(0),
      KnownPosition(-1),
      KnownLength(-1),
      Ahead(nullptr),
      AheadPos(0),
      AheadEnd(0),
      AheadWanted(false),
      MadeNew(false) {
  FileName[0] = 0;
  WideFileName[0] = 0;
}

DiskFile::~DiskFile() {
  if (Handle != InvalidFileHandle) {
    if (Created)
      Delete();
    else
      Close();
  }
  // A destroyed object must never stay reachable from the table, even when
  // its close failed inside CloseAllFiles.
  for (DiskFile*& slot : OpenFileTable)
    if (slot == this) slot = nullptr;
  HeapRelease(Ahead);
}

// Without a narrow name, FileName is converted from the wide one. Reports and DeleteByName then
// still have a narrow name.
void DiskFile::StoreNames(const char* name, const WideChar* wideName) {
  if (wideName)
    WideCopyBounded(WideFileName, wideName, MaxNameLength);
  else
    WideFileName[0] = 0;
  if (name)
    StrCopyBounded(FileName, name, MaxNameLength);
  else if (wideName)
    WideToChar(wideName, FileName, MaxNameLength);
  else
    FileName[0] = 0;
}

bool DiskFile::Open(const char* name, const WideChar* wideName, bool update, bool openShared) {
  FileHandle h = file_backend::OpenHandle(name, wideName, update, openShared || ShareWrite, false);
  Created = false;
  MadeNew = false;
  if (h == InvalidFileHandle) return false;
  Handle = h;
  KnownPosition = -1;
  // -2 marks a file opened for update: FileLength then never caches the length, because writes may
  // change it.
  KnownLength = update ? -2 : -1;
  StoreNames(name, wideName);
  Register(this);
  return true;
}

bool DiskFile::OpenOrReport(const char* name, const WideChar* wideName) {
  if (Open(name, wideName, false, false)) return true;
  ReportPlatformError(PlatformError::OpenFailed, name);
  return false;
}

bool DiskFile::Create(const char* name, const WideChar* wideName, bool exclusive) {
  // Handle is overwritten even on failure, so a failed Create leaves IsOpened false; the
  // destructor's delete path is guarded by Handle, not by Created.
  Handle = file_backend::OpenHandle(name, wideName, true, false, true, exclusive);
  Created = true;
  KnownPosition = 0;  // a new (emptied) file starts at its beginning
  KnownLength = -2;
  // Set only when an exclusive create succeeded; SetAttributes and IsDevice then treat the file as
  // new.
  MadeNew = exclusive && Handle != InvalidFileHandle;
  StoreNames(name, wideName);
  if (Handle != InvalidFileHandle) Register(this);
  return Handle != InvalidFileHandle;
}

bool DiskFile::CreateOrReport(const char* name, const WideChar* wideName) {
  if (Create(name, wideName)) return true;
  ReportPlatformError(PlatformError::CreateFailed, name);
  return false;
}

bool DiskFile::Close() {
  bool ok = true;
  if (Handle != InvalidFileHandle) {
    ok = file_backend::CloseHandle(Handle);
    KnownPosition = -1;
    AheadPos = AheadEnd = 0;
    // An output file whose close failed may not hold its data: it stays in
    // the table, so that the Stop after the report deletes it.
    if (ok || (CloseAllDepth == 0 && !Created)) Unregister(this);
    Handle = InvalidFileHandle;
    if (!ok && ReportErrors) ReportPlatformError(PlatformError::CloseFailed, FileName);
  }
  // CloseCount grows even when nothing was open, so a FilePositionGuard spanning this call skips
  // its restore.
  CloseCount++;
  return ok;
}

bool DiskFile::Delete() {
  if (Handle != InvalidFileHandle) Close();
  // The name is deleted even when the close failed or no handle was open.
  return DeleteByName(FileName, WideFileName);
}

int DiskFile::Read(void* buffer, int32_t count) {
  int n = ReadRaw(buffer, count);
  if (n != -1) return n;
  if (!ReportErrors) return -1;
  ReportPlatformError(PlatformError::ReadFailed, FileName);
  return -1;  // in the engine not reached: the report stops the process
}

// Serves first what the buffer holds. Then it either refills the buffer and loops, or reads the
// rest straight into the caller's memory. Example: AheadPos 0xFFF0, AheadEnd 0x10000, count 0x20.
// Sixteen bytes come from the buffer, the buffer is refilled, and the next pass serves the other
// sixteen.
int DiskFile::ReadRaw(void* buffer, int32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int done = 0;
  for (;;) {
    // What the buffer holds first; the system's position then is the reader's.
    uint32_t held = count > 0 ? AheadEnd - AheadPos : 0;
    if (held > static_cast<uint32_t>(count)) held = static_cast<uint32_t>(count);
    if (held > 0) {
      memcpy(out, Ahead + AheadPos, held);
      AheadPos += held;
      KnownPosition += held;
      out += held;
      count -= static_cast<int32_t>(held);
      done += static_cast<int>(held);
      if (count == 0) return done;
    }
    AheadPos = AheadEnd = 0;
    // Large reads, files without ReadAhead and files whose position is unknown bypass the buffer,
    // because SeekRaw maps offsets into it through KnownPosition.
    if (!AheadWanted || count >= AheadLimit || KnownPosition < 0) break;
    if (Ahead == nullptr) Ahead = static_cast<uint8_t*>(HeapAllocate(AheadSize));
    // A failed allocation falls back to direct reads rather than failing the read.
    if (Ahead == nullptr) break;
    int n = file_backend::ReadHandle(Handle, Ahead, AheadSize);
    if (n <= 0) {
      // At end of file the bytes already copied are returned. A failure discards them, returns -1
      // and makes the position unknown.
      if (n == 0) return done;
      KnownPosition = -1;
      return -1;
    }
    AheadEnd = static_cast<uint32_t>(n);
  }
  int n = file_backend::ReadHandle(Handle, out, count);
  // Some devices refuse large single reads.
  if (n < 0 && count > 20000 && IsDevice()) n = file_backend::ReadHandle(Handle, out, 20000);
  if (n < 0) {
    KnownPosition = -1;
    return -1;
  }
  if (KnownPosition >= 0) KnownPosition += n;
  return done + n;
}

uint8_t DiskFile::ReadByte() {
  uint8_t b = 0;
  Read(&b, 1);
  return b;
}

void DiskFile::Write(const void* data, int32_t count) {
  if (count <= 0) return;
  for (;;) {
    int32_t written = 0;
    bool ok = file_backend::WriteHandle(Handle, data, count, &written);
    // The position moves by what actually went out, even on failure, so the rewind below lands at
    // the start of the block.
    if (KnownPosition >= 0) KnownPosition += written;
    if (ok) return;
    if (!ReportErrors) return;
    // The loop repeats only while ReportPlatformError returns true; with ReportErrors clear a
    // failed write is dropped without notice.
    if (!ReportPlatformError(PlatformError::WriteFailed, FileName)) return;
    // Write the whole block again from where it started.
    if (written > 0 && written < count) Seek(Tell() - written, FileBegin);
  }
}

void DiskFile::WriteLarge(const void* data, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    // Pieces of 0x40000000 bytes fit int32_t; a 3 GiB block goes out as three such pieces.
    int32_t chunk = count > 0x40000000u ? 0x40000000 : static_cast<int32_t>(count);
    Write(p, chunk);
    p += chunk;
    count -= static_cast<size_t>(chunk);
  }
}

bool DiskFile::SeekRaw(int64_t offset, int method) {
  if (Handle == InvalidFileHandle) return true;
  // The reader's position is not the system's while the buffer holds bytes.
  if (method == FileCurrent) {
    offset += Tell();
    method = FileBegin;
  } else if (offset < 0 && method == FileEnd) {
    offset += FileLength();
    method = FileBegin;
  }
  if (method == FileBegin && KnownPosition >= 0) {
    // Anywhere within the buffer (or, without one, where the file already
    // is) needs no call.
    uint64_t into = static_cast<uint64_t>(offset - (KnownPosition - AheadPos));
    if (into <= AheadEnd) {
      AheadPos = static_cast<uint32_t>(into);
      KnownPosition = offset;
      return true;
    }
  }
  // The buffer is dropped before a real seek because its bytes no longer lie just before the
  // system's new position.
  AheadPos = AheadEnd = 0;
  int64_t position;
  if (!file_backend::SeekHandle(Handle, offset, method, &position)) {
    KnownPosition = -1;
    return false;
  }
  KnownPosition = position;
  return true;
}

bool DiskFile::Seek(int64_t offset, int method) {
  if (SeekRaw(offset, method)) return true;
  if (ReportErrors) ReportPlatformError(PlatformError::SeekFailed, FileName);
  return false;
}

int64_t DiskFile::Tell() {
  if (Handle != InvalidFileHandle && KnownPosition >= 0) return KnownPosition;
  int64_t position;
  if (Handle != InvalidFileHandle && file_backend::SeekHandle(Handle, 0, FileCurrent, &position)) {
    KnownPosition = position;
    return position;
  }
  if (ReportErrors) ReportPlatformError(PlatformError::SeekFailed, FileName);
  return -1;
}

int64_t DiskFile::FileLength() {
  if (KnownLength >= 0 && Handle != InvalidFileHandle) return KnownLength;
  int64_t length;
  {
    // Seek(0, FileEnd) is not rewritten through FileLength, so this does not recurse. The guard
    // seeks back to the saved position afterwards.
    FilePositionGuard guard(*this);
    Seek(0, FileEnd);
    length = Tell();
  }
  // Files opened for writing (-2) change length as they are written.
  if (KnownLength == -1) KnownLength = length;
  return length;
}

bool DiskFile::Truncate() { return Handle != InvalidFileHandle && file_backend::TruncateHandle(Handle); }

void DiskFile::Preallocate(int64_t size) {
  if (Handle == InvalidFileHandle) return;
  // At the start of a new file, where it is always called, one call does it.
  if (KnownPosition == 0 && file_backend::SetHandleLength(Handle, size)) return;
  // Forgetting the position makes SeekRaw ask the system instead of taking its no-move shortcut.
  KnownPosition = -1;
  if (!SeekRaw(size, FileBegin)) return;
  Truncate();
  Seek(0, FileBegin);
}

void file_backend::SetHandleStamps(FileHandle h, const TimeStamp* modified, const TimeStamp* created,
                                   const TimeStamp* accessed) {
  // In the order the system takes them: creation, access, modification.
  const TimeStamp* given[3] = {created, accessed, modified};
  FileTime times[3];
  const FileTime* set[3];
  for (int i = 0; i < 3; i++) {
    set[i] = nullptr;
    // A stamp that is null or not set is passed as null.
    if (given[i] && given[i]->IsSet()) {
      times[i] = given[i]->ToFileTime();
      set[i] = &times[i];
    }
  }
  file_backend::SetHandleTimes(h, set[0], set[1], set[2]);
}

void DiskFile::SetTimes(const TimeStamp* modified, const TimeStamp* created, const TimeStamp* accessed) {
  if (Handle != InvalidFileHandle) file_backend::SetHandleStamps(Handle, modified, created, accessed);
}

bool DiskFile::SetAttributes(uint32_t attributes) {
  if (MadeNew) return SetNewFileAttributes(FileName, WideFileName, attributes);
  return SetAttributesByName(FileName, WideFileName, attributes);
}

bool DiskFile::IsDevice() { return Handle != InvalidFileHandle && file_backend::IsDeviceHandle(Handle, MadeNew); }

bool CloseAllFiles() {
  // While CloseAllDepth is raised, Close keeps any file whose close failed in its slot, and here
  // such slots are left as they are. The result is then false.
  CloseAllDepth++;
  bool all = true;
  for (DiskFile*& slot : OpenFileTable) {
    DiskFile* file = slot;
    if (!file) continue;
    // Reports are switched off so that no file in the sweep raises an error report.
    file->ReportErrors = false;
    bool ok = file->Created ? file->Delete() : file->Close();
    if (ok)
      slot = nullptr;
    else
      all = false;
  }
  CloseAllDepth--;
  return all;
}

FilePositionGuard::FilePositionGuard(DiskFile& file)
    : File(file), SavedPosition(file.Tell()), SavedCloseCount(file.CloseCount) {}

FilePositionGuard::~FilePositionGuard() {
  // A changed CloseCount means the file was closed in between, so the saved position may belong to
  // a different open file.
  if (File.CloseCount == SavedCloseCount) File.Seek(SavedPosition, FileBegin);
}

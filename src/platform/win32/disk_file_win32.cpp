/*
 * Implements the file backend on Windows with handle calls; a FileHandle is reinterpreted as a
 * HANDLE. Each operation first asks the fault-injection check and, when told to fail, sets a
 * matching system error, so callers take the same path as on a real failure.
 */
#include <windows.h>

#include "platform/fault_injection.h"
#include "platform/file_backend.h"

namespace {
HANDLE H(FileHandle h) { return reinterpret_cast<HANDLE>(h); }
const wchar_t* W(const WideChar* p) { return reinterpret_cast<const wchar_t*>(p); }

FILETIME ToFt(FileTime t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}
}  // namespace

namespace file_backend {

FileHandle OpenHandle(const char* name, const WideChar* wideName, bool update, bool shareWrite, bool create,
                      bool exclusive) {
  // Creating always opens for reading and writing, update does too, anything else reads only; a
  // file being created shares no writing.
  DWORD access = create ? (GENERIC_READ | GENERIC_WRITE) : (update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ);
  DWORD share = FILE_SHARE_READ | (!create && shareWrite ? FILE_SHARE_WRITE : 0);
  DWORD disposition = create ? (exclusive ? CREATE_NEW : CREATE_ALWAYS) : OPEN_EXISTING;
  // The sequential-scan hint is given only to files opened, not to files created.
  DWORD flags = create ? 0 : FILE_FLAG_SEQUENTIAL_SCAN;
  if (create ? QEL_FAULT(Create) : QEL_FAULT(Open)) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return reinterpret_cast<FileHandle>(INVALID_HANDLE_VALUE);
  }
  HANDLE h;
  if (UseWideName(wideName))
    h = CreateFileW(W(wideName), access, share, nullptr, disposition, flags, nullptr);
  else
    h = CreateFileA(name ? name : "", access, share, nullptr, disposition, flags, nullptr);
  return reinterpret_cast<FileHandle>(h);
}

bool CloseHandle(FileHandle h) {
  if (QEL_FAULT(Close)) {
    ::CloseHandle(H(h));
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  return ::CloseHandle(H(h)) != 0;
}

int ReadHandle(FileHandle h, void* buffer, int32_t count) {
  DWORD read = 0;
  if (QEL_FAULT(Read)) {
    SetLastError(ERROR_CRC);
    return -1;
  }
  if (!ReadFile(H(h), buffer, static_cast<DWORD>(count), &read, nullptr)) return -1;
  return static_cast<int>(read);
}

bool WriteHandle(FileHandle h, const void* data, int32_t count, int32_t* written) {
  DWORD n = 0;
  // A full disk takes the first half of the block, then no more.
  bool full = QEL_FAULT(Write);
  // For a count of 1000 the injected full disk writes 500, reports 500 written and fails.
  BOOL ok = WriteFile(H(h), data, static_cast<DWORD>(full ? count / 2 : count), &n, nullptr);
  *written = static_cast<int32_t>(n);
  if (full) {
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  // A short write counts as failure even when WriteFile succeeds.
  return ok && static_cast<int32_t>(n) == count;
}

bool SeekHandle(FileHandle h, int64_t offset, int method, int64_t* position) {
  if (QEL_FAULT(Seek)) {
    SetLastError(ERROR_SEEK);
    return false;
  }
  LONG high = static_cast<LONG>(offset >> 32);
  // A new position whose low part is all ones is only a failure when the
  // system says so.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(H(h), static_cast<LONG>(offset & 0xFFFFFFFF), &high, static_cast<DWORD>(method));
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *position = (static_cast<int64_t>(high) << 32) + low;
  return true;
}

bool TruncateHandle(FileHandle h) { return SetEndOfFile(H(h)) != 0; }

bool SetHandleLength(FileHandle h, int64_t size) {
  int64_t at;
  // SetEndOfFile cuts or extends at the current position, which is then put back at the start.
  return SeekHandle(h, size, FILE_BEGIN, &at) && SetEndOfFile(H(h)) && SeekHandle(h, 0, FILE_BEGIN, &at);
}

void SetHandleTimes(FileHandle h, const FileTime* created, const FileTime* accessed, const FileTime* modified) {
  FILETIME c, a, m;
  if (created) c = ToFt(*created);
  if (accessed) a = ToFt(*accessed);
  if (modified) m = ToFt(*modified);
  // A null pointer leaves that time as it was.
  SetFileTime(H(h), created ? &c : nullptr, accessed ? &a : nullptr, modified ? &m : nullptr);
}

// The second argument is not used here; character devices and pipes count as devices.
bool IsDeviceHandle(FileHandle h, bool) {
  DWORD type = GetFileType(H(h));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

}  // namespace file_backend

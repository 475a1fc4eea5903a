#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/file_backend.h"
#include "platform/posix/posix_names.h"

namespace file_backend {

FileHandle OpenHandle(const char* name, const WideChar* wideName, bool update, bool shareWrite, bool create,
                      bool exclusive) {
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) {
    errno = ENOENT;
    return InvalidFileHandle;
  }
  if (create ? QEL_FAULT(Create) : QEL_FAULT(Open)) {
    errno = EMFILE;  // no handles left
    return InvalidFileHandle;
  }
  // Without O_NONBLOCK, opening a pipe waits until someone writes to it.
  int flags = (update ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  // A new file is never written through a link someone left at its name.
  if (create) flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  int fd;
  do {
    fd = open(sys, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return InvalidFileHandle;
  if (!create) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st;
  // Folders open on POSIX but not as files on Windows (creating one at a
  // folder's name fails by itself).
  if (!create && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return InvalidFileHandle;
  }
  if (!create) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return static_cast<FileHandle>(fd);
}

bool CloseHandle(FileHandle h) {
  if (QEL_FAULT(Close)) {
    close(static_cast<int>(h));
    errno = EIO;
    return false;
  }
  return close(static_cast<int>(h)) == 0;
}

int ReadHandle(FileHandle h, void* buffer, int32_t count) {
  if (h == InvalidFileHandle || count < 0) return -1;
  if (QEL_FAULT(Read)) {
    errno = EIO;
    return -1;
  }
  ssize_t n;
  do {
    n = read(static_cast<int>(h), buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

bool WriteHandle(FileHandle h, const void* data, int32_t count, int32_t* written) {
  *written = 0;
  if (h == InvalidFileHandle) return false;
  // A full disk takes the first half of the block, then no more.
  bool full = QEL_FAULT(Write);
  if (full) count /= 2;
  const char* p = static_cast<const char*>(data);
  // A short write is not a failure here; only an error or no progress is.
  while (*written < count) {
    ssize_t n = write(static_cast<int>(h), p + *written, static_cast<size_t>(count - *written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *written += static_cast<int32_t>(n);
  }
  if (full) errno = ENOSPC;
  return !full;
}

bool SeekHandle(FileHandle h, int64_t offset, int method, int64_t* position) {
  if (QEL_FAULT(Seek)) {
    errno = EINVAL;
    return false;
  }
  int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
  off_t r = lseek(static_cast<int>(h), static_cast<off_t>(offset), whence);
  if (r < 0) return false;
  *position = static_cast<int64_t>(r);
  return true;
}

bool SetHandleLength(FileHandle h, int64_t size) { return ftruncate(static_cast<int>(h), static_cast<off_t>(size)) == 0; }

bool TruncateHandle(FileHandle h) {
  off_t at = lseek(static_cast<int>(h), 0, SEEK_CUR);
  return at >= 0 && ftruncate(static_cast<int>(h), at) == 0;
}

void SetHandleTimes(FileHandle h, const FileTime* created, const FileTime* accessed, const FileTime* modified) {
  constexpr int64_t kUnixEpochSeconds = 11644473600LL;
  auto conv = [](FileTime ft) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(ft / 10000000) - kUnixEpochSeconds);
    ts.tv_nsec = static_cast<long>((ft % 10000000) * 100);
    return ts;
  };
  timespec ts[2];
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  if (accessed) ts[0] = conv(*accessed);
  if (modified) ts[1] = conv(*modified);
  // There is no creation time to set here.
  if (accessed || modified) futimens(static_cast<int>(h), ts);
}

bool IsDeviceHandle(FileHandle h, bool madeNew) {
  if (madeNew) return false;
  struct stat st;
  if (fstat(static_cast<int>(h), &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace file_backend

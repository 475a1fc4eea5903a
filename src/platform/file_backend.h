#pragma once
// The few calls through which DiskFile reaches the system; one
// implementation per backend. Not for use outside the platform library.
#include <cstdint>

#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"

namespace file_backend {
// OPEN_EXISTING (create false; sequential scan) or CREATE_ALWAYS (create
// true), or CREATE_NEW with `exclusive`. Creation never follows a link at the
// name itself (POSIX: O_NOFOLLOW), and opening never waits for a pipe's writer.
FileHandle OpenHandle(const char* name, const WideChar* wideName, bool update, bool shareWrite, bool create,
                      bool exclusive = false);
bool CloseHandle(FileHandle h);
// Bytes read or -1.
int ReadHandle(FileHandle h, void* buffer, int32_t count);
// True when all `count` bytes were written; `written` holds what went out.
bool WriteHandle(FileHandle h, const void* data, int32_t count, int32_t* written);
// True on success; `position` receives the new position.
bool SeekHandle(FileHandle h, int64_t offset, int method, int64_t* position);
bool TruncateHandle(FileHandle h);
// Makes a file positioned at its start `size` bytes long, the position left at 0.
bool SetHandleLength(FileHandle h, int64_t size);
void SetHandleTimes(FileHandle h, const FileTime* created, const FileTime* accessed, const FileTime* modified);
// SetHandleTimes with the stamps that are set (common code).
void SetHandleStamps(FileHandle h, const TimeStamp* modified, const TimeStamp* created, const TimeStamp* accessed);
// `madeNew`: the handle comes from an exclusive create that succeeded. On
// POSIX that is always a regular file; Windows opens a device for a reserved
// name whatever the disposition.
bool IsDeviceHandle(FileHandle h, bool madeNew);

// Day of the year counted from 0.
uint32_t YearDayOf(uint32_t year, uint32_t month, uint32_t day);
}  // namespace file_backend

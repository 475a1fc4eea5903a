#include "app/win32/log_file.h"

#include <windows.h>

#include <cstring>

#include "core/messages.h"
#include "platform/format_string.h"

namespace {
HANDLE gLog = INVALID_HANDLE_VALUE;

void WriteBytes(const char* text, size_t length) {
  DWORD written;
  // A full disk costs the log, never the installation.
  WriteFile(gLog, text, static_cast<DWORD>(length), &written, nullptr);
}
}  // namespace

bool OpenLogFile(const char* name) {
  if (!name[0]) return false;
  // Deleting by name removes a symbolic link or one name of a hard-linked
  // file, never what they lead to; a folder or a read-only file stays and
  // makes the creation below fail.
  DeleteFileA(name);
  HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Device names (CON, NUL, pipes) open without creating anything.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || info.nNumberOfLinks != 1) {
    CloseHandle(file);
    return false;
  }
  gLog = file;
  return true;
}

void WriteLogLine(bool errorStyle, const char* text) {
  if (gLog == INVALID_HANDLE_VALUE || !text[0]) return;
  if (errorStyle) {
    char prefix[300];
    size_t n = FormatString(prefix, sizeof prefix, "%s: ", LoadText(MsgError));
    WriteBytes(prefix, n);
  }
  // A line of the log is one line of the file: the summary texts hold line breaks.
  char line[1100];
  size_t n = 0;
  for (const char* p = text; *p && n < sizeof line - 3; p++) line[n++] = *p == '\n' || *p == '\r' ? ' ' : *p;
  line[n++] = '\r';
  line[n++] = '\n';
  WriteBytes(line, n);
}

void CloseLogFile(int exitCode) {
  if (gLog == INVALID_HANDLE_VALUE) return;
  char line[40];
  WriteBytes(line, FormatString(line, sizeof line, "Exit code %d\r\n", exitCode));
  CloseHandle(gLog);
  gLog = INVALID_HANDLE_VALUE;
}

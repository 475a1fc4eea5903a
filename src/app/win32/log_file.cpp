#include "app/win32/log_file.h"

#include <windows.h>

#include <cstring>

#include "core/messages.h"
#include "platform/format_string.h"

namespace {
HANDLE gLog = INVALID_HANDLE_VALUE;
char gFinalName[1024];
char gOwnName[1024];

void WriteBytes(const char* text, size_t length) {
  DWORD written;
  // A full disk costs the log, never the installation.
  WriteFile(gLog, text, static_cast<DWORD>(length), &written, nullptr);
}
}  // namespace

bool OpenLogFile(const char* name) {
  // Room for the process id in the name of its own; no path is that long anyway.
  if (!name[0] || strlen(name) > 1000) return false;
  FormatString(gFinalName, sizeof gFinalName, "%s", name);
  FormatString(gOwnName, sizeof gOwnName, "%s.%lu.log", name, GetCurrentProcessId());
  // CREATE_NEW fails on any existing name, a dangling link included.
  HANDLE file = CreateFileA(gOwnName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Device names (CON, NUL, pipes) open without creating anything.
  if (GetFileType(file) != FILE_TYPE_DISK) {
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
  MoveFileExA(gOwnName, gFinalName, MOVEFILE_REPLACE_EXISTING);
}

void DiscardLogFile() {
  if (gLog == INVALID_HANDLE_VALUE) return;
  CloseHandle(gLog);
  gLog = INVALID_HANDLE_VALUE;
  DeleteFileA(gOwnName);
}

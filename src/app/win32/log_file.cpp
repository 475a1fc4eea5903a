#include "app/win32/log_file.h"

#include <windows.h>

#include <cstring>

#include "app/app_state.h"
#include "core/messages.h"
#include "platform/format_string.h"

namespace {
void WriteBytes(const char* text, size_t length) {
  DWORD written;
  // A full disk costs the log, never the installation.
  WriteFile(App.LogFile, text, static_cast<DWORD>(length), &written, nullptr);
}
}  // namespace

bool OpenLogFile(const char* name) {
  // Room for the process id in the name of its own; no path is that long anyway.
  if (!name[0] || strlen(name) > 1000) return false;
  FormatString(App.LogFinalName, sizeof App.LogFinalName, "%s", name);
  FormatString(App.LogOwnName, sizeof App.LogOwnName, "%s.%lu.log", name, GetCurrentProcessId());
  // CREATE_NEW fails on any existing name, a dangling link included.
  HANDLE file = CreateFileA(App.LogOwnName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Device names (CON, NUL, pipes) open without creating anything.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }
  App.LogFile = file;
  return true;
}

void WriteLogLine(bool errorStyle, const WideChar* text) {
  if (!App.LogFile || !text[0]) return;
  // A line of the log is one line of the file: the summary texts hold line breaks.
  WideChar line[1100];
  size_t n = 0;
  if (errorStyle) {
    const WideChar* prefix = LoadTextWide(MsgError);
    while (*prefix && n < 300) line[n++] = *prefix++;
    line[n++] = ':';
    line[n++] = ' ';
  }
  for (const WideChar* p = text; *p && n < 1100 - 3; p++) line[n++] = *p == '\n' || *p == '\r' ? ' ' : *p;
  line[n++] = '\r';
  line[n++] = '\n';
  line[n] = 0;
  char bytes[1100 * 3];
  WideToUtf8(line, bytes, sizeof bytes);
  WriteBytes(bytes, strlen(bytes));
}

void CloseLogFile(int exitCode) {
  if (!App.LogFile) return;
  char line[40];
  WriteBytes(line, FormatString(line, sizeof line, "Exit code %d\r\n", exitCode));
  CloseHandle(App.LogFile);
  App.LogFile = nullptr;
  MoveFileExA(App.LogOwnName, App.LogFinalName, MOVEFILE_REPLACE_EXISTING);
}

void DiscardLogFile() {
  if (!App.LogFile) return;
  CloseHandle(App.LogFile);
  App.LogFile = nullptr;
  DeleteFileA(App.LogOwnName);
}

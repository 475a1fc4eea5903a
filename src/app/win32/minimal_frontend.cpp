/*
 * Answers the engine's front-end calls without a window of its own: status and log lines become
 * one CRLF-ended line on standard output, a password request cancels the run, replacements always
 * proceed, and further volumes are refused; only a write retry opens a message box.
 */
#include "app/win32/minimal_frontend.h"

#include <windows.h>

#include "core/error_state.h"
#include "core/messages.h"
#include "platform/format_string.h"

namespace {
void WriteLine(const char* prefix, const char* text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  char line[1100];
  int n = FormatString(line, sizeof line, "%s%s\r\n", prefix, text);
  DWORD written;
  WriteFile(out, line, static_cast<DWORD>(n), &written, nullptr);
}
}  // namespace

bool MinimalFrontend::ShowStatus(const char* name, bool skipping) {
  char line[1024];
  FormatString(line, sizeof line, LoadText(skipping ? MsgSkipping : MsgExtracting), name);
  WriteLine("", line);
  // Handles one queued message per file so that a cancel can reach RunState before it is read.
  PumpOneMessage();
  return RunState == Running;
}

void MinimalFrontend::LogErrorLine(const char* text) { WriteLine("! ", text); }
void MinimalFrontend::LogPlainLine(const char* text) { WriteLine("", text); }

bool MinimalFrontend::AskPassword(PasswordKind, const char*, char* out, size_t) {
  out[0] = 0;
  // With no one to ask, the run is cancelled.
  RunState = CancelRequested;
  return false;
}

ReplaceAnswer MinimalFrontend::AskReplace(ReplaceAnswer, char* name, uint32_t, uint32_t) {
  // A read-only file must become writable before it is replaced.
  SetFileAttributesA(name, 0);
  return ReplaceAnswer::Replace;
}

bool MinimalFrontend::AskNextVolume(char*) { return false; }

bool MinimalFrontend::AskRetryWrite(const char* text, const char* caption) {
  return MessageBoxA(nullptr, text, caption, MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
}

void MinimalFrontend::PumpOneMessage() {
  MSG msg;
  // PeekMessage with PM_NOREMOVE keeps GetMessage from blocking when the queue is empty.
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && GetMessageA(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

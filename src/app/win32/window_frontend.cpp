#include "app/win32/window_frontend.h"

#include <windows.h>

#include "app/win32/app_window.h"
#include "app/win32/start_dialog.h"
#include "ui/win32/prompt_dialogs.h"

bool WindowFrontend::ShowStatus(const char* name, bool skipping) { return ::ShowStatus(name, skipping); }
void WindowFrontend::ShowProgress(int64_t total, int64_t done, int64_t, uint64_t) { ::ShowProgress(total, done); }
// The engine has counted the line already.
void WindowFrontend::LogErrorLine(const char* text) { AppendInfoLine(true, text); }
void WindowFrontend::LogPlainLine(const char* text) { ::LogPlainLine(text); }

bool WindowFrontend::AskPassword(PasswordKind kind, const char* name, char* out, size_t) {
  FlushLog();
  return AskPasswordDialog(kind, name, out);
}

ReplaceAnswer WindowFrontend::AskReplace(ReplaceAnswer answer, char* name, uint32_t newSize, uint32_t newDosTime) {
  FlushLog();
  return AskReplaceDialog(answer, name, newSize, newDosTime);
}

bool WindowFrontend::AskNextVolume(char* name) {
  FlushLog();
  return AskNextVolumeDialog(name);
}

bool WindowFrontend::AskRetryWrite(const char* text, const char* caption) {
  FlushLog();
  return MessageBoxA(MainWindow, text, caption, MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
}

// CheckBreak calls this on every read and write of archive data; looking at
// the queue each time is a round trip to the window system (under Wine a
// server call and an X poll, a few thousand a second over many small files),
// so the queue is looked at when it is due, as for the status callbacks.
void WindowFrontend::PumpOneMessage() { PumpWhenDue(); }

void WindowFrontend::FinishAfterStop() { ::FinishAfterStop(); }

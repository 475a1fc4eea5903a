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

void WindowFrontend::PumpOneMessage() {
  MSG msg;
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) || !GetMessageA(&msg, nullptr, 0, 0)) return;
  // Keyboard navigation of the dialog (Tab, Enter, Escape) keeps working
  // while the engine holds the thread.
  if (MainWindow && IsDialogMessageA(MainWindow, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

void WindowFrontend::FinishAfterStop() { ::FinishAfterStop(); }

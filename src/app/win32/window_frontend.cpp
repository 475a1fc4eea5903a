#include "app/win32/window_frontend.h"

#include <windows.h>

#include <cstring>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/win32/app_window.h"
#include "app/win32/start_dialog.h"
#include "core/error_state.h"
#include "core/messages.h"
#include "platform/format_string.h"
#include "ui/win32/prompt_dialogs.h"
#include "ui/win32/wide_text.h"

namespace {
// Lines that come narrow are ANSI text: widened as the system reads it.
void AppendAnsiLine(bool errorStyle, const char* text) {
  WideChar wide[1024];
  CharToWide(text, wide, 1024);
  AppendInfoLine(errorStyle, wide);
}
}  // namespace

bool WindowFrontend::ShowStatus(const char* name, bool skipping) { return ::ShowStatus(name, nullptr, skipping); }
bool WindowFrontend::ShowStatusWide(const char* name, const char16_t* wideName, bool skipping) {
  return ::ShowStatus(name, wideName, skipping);
}
void WindowFrontend::ShowProgress(int64_t total, int64_t done, int64_t, uint64_t) { ::ShowProgress(total, done); }
// The engine has counted the line already.
void WindowFrontend::LogErrorLine(const char* text) { AppendAnsiLine(true, text); }
void WindowFrontend::LogPlainLine(const char* text) { AppendAnsiLine(false, text); }
void WindowFrontend::LogErrorLineWide(const char*, const char16_t* wideText) { AppendInfoLine(true, wideText); }
void WindowFrontend::LogPlainLineWide(const char*, const char16_t* wideText) { AppendInfoLine(false, wideText); }

// Under /quiet nobody answers: a question gets the answer that asks nothing
// (no password, no next volume, no retry, keep the existing file unless
// Overwrite said to replace it), and the run goes on or ends by what follows.
bool WindowFrontend::AskPassword(PasswordKind kind, const char* name, char* out, size_t) {
  FlushLog();
  if (App.QuietRun) {
    // As the Cancel nobody can press: the run ends with ExitCancelled. The
    // engine logs the file's line itself, not the headers' one.
    out[0] = 0;
    if (kind == PasswordKind::Headers) {
      WideChar line[1100];
      FormatString(line, 1100, LoadTextWide(MsgWrongPassword), name);
      AppendInfoLine(true, line);
    }
    RunState = CancelRequested;
    return false;
  }
  // The headers' password may be asked before the start dialog shows itself;
  // a hidden owner would hide the question too.
  HWND owner = App.MainWindow;
  if (kind == PasswordKind::Headers && owner && !IsWindowVisible(owner)) owner = nullptr;
  if (GlobalPassword[0] == 0 && !AskPasswordDialog(owner, name, GlobalPassword, sizeof GlobalPassword)) {
    out[0] = 0;
    RunState = CancelRequested;
    return false;
  }
  memcpy(out, GlobalPassword, sizeof GlobalPassword);
  return out[0] != 0;
}

ReplaceAnswer WindowFrontend::AskReplace(ReplaceAnswer answer, char* name, uint32_t newSize, uint32_t newDosTime) {
  FlushLog();
  if (App.QuietRun && !App.ReplaceAll) return ReplaceAnswer::Keep;
  for (;;) {
    ReplaceChoice choice = App.ReplaceAll ? ReplaceChoice::Yes
                           : App.SkipAll  ? ReplaceChoice::No
                                      : AskReplaceDialog(App.MainWindow, name, newSize, newDosTime);
    switch (choice) {
      case ReplaceChoice::YesToAll:
        App.ReplaceAll = true;
        // Yes to All is Yes for this file.
        [[fallthrough]];
      case ReplaceChoice::Yes:
        SetFileAttributesA(name, 0);  // a read-only file must be writable to be replaced
        return ReplaceAnswer::Replace;
      case ReplaceChoice::No:
        return ReplaceAnswer::Keep;
      case ReplaceChoice::Rename:
        if (AskRenameDialog(App.MainWindow, name)) return ReplaceAnswer::Rename;
        continue;  // Cancel in the rename box asks the whole question again
      case ReplaceChoice::Cancel:
        RunState = CancelRequested;
        return ReplaceAnswer::Cancel;
      case ReplaceChoice::NoToAll:
        App.SkipAll = true;
        return ReplaceAnswer::Keep;
      case ReplaceChoice::None:
        break;
    }
    return answer;
  }
}

bool WindowFrontend::AskNextVolume(char* name) {
  FlushLog();
  if (App.QuietRun) return false;
  return AskNextVolumeDialog(App.MainWindow, name);
}

bool WindowFrontend::AskRetryWrite(const char* text, const char* caption) {
  FlushLog();
  if (App.QuietRun) return false;
  return MessageBoxA(App.MainWindow, text, caption, MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
}

bool WindowFrontend::AskRetryWriteWide(const char*, const char*, const char16_t* wideText, const char16_t* wideCaption) {
  FlushLog();
  if (App.QuietRun) return false;
  return MessageBoxW(App.MainWindow, ToWin(wideText), ToWin(wideCaption), MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
}

// CheckBreak calls this on every read and write of archive data; looking at
// the queue each time is a round trip to the window system (under Wine a
// server call and an X poll, a few thousand a second over many small files),
// so the queue is looked at when it is due, as for the status callbacks.
void WindowFrontend::PumpOneMessage() { PumpWhenDue(); }

void WindowFrontend::FinishAfterStop() { ::FinishAfterStop(); }

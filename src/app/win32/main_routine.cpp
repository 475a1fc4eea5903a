#include <windows.h>

#include <cstdlib>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/win32/actions.h"
#include "app/win32/app_window.h"
#include "app/win32/log_file.h"
#include "app/win32/script.h"
#include "app/win32/start_dialog.h"
#include "app/win32/uninstall.h"
#include "app/win32/window_frontend.h"
#include "core/error_state.h"
#include "core/messages.h"
#include "crypt/secure_zero.h"
#include "platform/charset.h"
#include "platform/format_string.h"
#include "platform/system.h"
#include "ui/win32/dialog_hook.h"
#include "ui/win32/text_viewer.h"
#include "ui/win32/wide_text.h"

namespace {
WindowFrontend gFrontend;

// A self-extractor is usually started from a downloads folder, where anyone
// may have left a DLL named like a system one. Libraries are taken from the
// system folder only, where the system offers that choice; elsewhere at least
// the current folder is taken out of the search.
void KeepLibrarySearchInSystemFolder() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  using SetDefaultDirs = BOOL(WINAPI*)(DWORD);
  auto setDefault = kernel ? reinterpret_cast<SetDefaultDirs>(reinterpret_cast<void*>(
                                 GetProcAddress(kernel, "SetDefaultDllDirectories")))
                           : nullptr;
  if (setDefault && setDefault(0x00000800))  // LOAD_LIBRARY_SEARCH_SYSTEM32
    return;
  using SetDllDir = BOOL(WINAPI*)(LPCSTR);
  auto setDir = kernel ? reinterpret_cast<SetDllDir>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")))
                       : nullptr;
  if (setDir) setDir("");
}

[[noreturn]] void MainRoutine() {
  InitLeadByteTable();
  ScanCommandLine(ProcessCommandLine());
  InitModuleFileName();
  SetFrontend(&gFrontend);

  HINSTANCE module = GetModuleHandleA(nullptr);
  App.AppIcon = LoadIconA(module, MAKEINTRESOURCEA(IdAppIcon));
  App.AppBitmap = LoadBitmapA(module, MAKEINTRESOURCEA(IdAppBitmap));

  // Owned here so that they end before the process does.
  RichEditModules* richEdit = new RichEditModules;
  LoadMessageTable(App.ModuleFileName, App.LanguageSwitch);
  if (App.QuietRun) {
    // Nobody is there to answer the system's own questions (no disk in the drive).
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  }
  // Opened before anything happens, and relative to the folder the program
  // started in: a log that cannot be had safely stops the run untouched.
  if (App.LogFileGiven && !OpenLogFile(App.LogFileSwitch)) {
    if (!App.QuietRun) {
      WideChar text[1100];
      FormatString(text, 1100, LoadTextWide(MsgCannotCreate), App.LogFileSwitch);
      MessageBoxW(nullptr, ToWin(text), ToWin(LoadTextWide(MsgError)), MB_ICONEXCLAMATION);
    }
    ExitProcessNow(ExitCreateError);
  }
  // A program without an archive, beside the record an install left.
  if (IsUninstaller()) RunUninstaller();
  TextViewer* startViewer = new TextViewer;
  TextViewer* licenseViewer = new TextViewer;
  App.StartViewer = startViewer;
  App.LicenseViewer = licenseViewer;

  // Without its window (no desktop to show it on) the run has done nothing:
  // that must not end as a success, even under /s.
  const bool noWindow = DialogBoxParamW(module, L"STARTDLG", nullptr, StartDialogProc, 0) == -1;

  App.MainWindow = nullptr;
  App.StartViewer = nullptr;
  App.LicenseViewer = nullptr;
  if (RunState == Running && LoggedErrorCount == 0) RunScript(nullptr, App.CommentText, ScriptPhase::AfterDialog);

  delete startViewer;
  delete licenseViewer;
  delete richEdit;
  if (App.TempModeOn) RemoveTempFolder();
  SecureZero(GlobalPassword, sizeof GlobalPassword);
  if (App.CommentLength > 0) {
    free(App.CommentText);
    App.CommentText = nullptr;
    free(App.CommentShown);
    App.CommentShown = nullptr;
  }
  if (App.AppIcon) DestroyIcon(App.AppIcon);
  if (App.AppBitmap) DeleteObject(App.AppBitmap);
  if (App.RanAgainAsAdministrator) {
    // The other process wrote the log under the same name.
    DiscardLogFile();
    ExitProcessNow(static_cast<int>(App.RanAgainExitCode));
  }
  if (ErrorState.ErrorCode == 0 && RunState != Running) SetErrorCode(ExitCancelled);
  // Recorded last: the extraction's start resets the codes of what came before it.
  if (App.ProgramStartFailed || noWindow) SetErrorCode(ExitFatal);
  RunState = Closing;
  CloseLogFile(ErrorState.ErrorCode);
  ExitProcessNow(ErrorState.ErrorCode);
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  KeepLibrarySearchInSystemFolder();
  MainRoutine();
}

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
  AppIcon = LoadIconA(module, MAKEINTRESOURCEA(IdAppIcon));
  AppBitmap = LoadBitmapA(module, MAKEINTRESOURCEA(IdAppBitmap));

  // Owned here so that they end before the process does.
  RichEditModules* richEdit = new RichEditModules;
  LoadMessageTable(ModuleFileName, LanguageSwitch);
  if (QuietRun) {
    // Nobody is there to answer the system's own questions (no disk in the drive).
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  }
  // Opened before anything happens, and relative to the folder the program
  // started in: a log that cannot be had safely stops the run untouched.
  if (LogFileGiven && !OpenLogFile(LogFileSwitch)) {
    if (!QuietRun) {
      WideChar text[1100];
      FormatString(text, 1100, LoadTextWide(MsgCannotCreate), LogFileSwitch);
      MessageBoxW(nullptr, ToWin(text), ToWin(LoadTextWide(MsgError)), MB_ICONEXCLAMATION);
    }
    ExitProcessNow(ExitCreateError);
  }
  // A program without an archive, beside the record an install left.
  if (IsUninstaller()) RunUninstaller();
  TextViewer* startViewer = new TextViewer;
  TextViewer* licenseViewer = new TextViewer;
  StartViewer = startViewer;
  LicenseViewer = licenseViewer;

  // Without its window (no desktop to show it on) the run has done nothing:
  // that must not end as a success, even under /s.
  const bool noWindow = DialogBoxParamW(module, L"STARTDLG", nullptr, StartDialogProc, 0) == -1;

  MainWindow = nullptr;
  StartViewer = nullptr;
  LicenseViewer = nullptr;
  if (RunState == Running && LoggedErrorCount == 0) RunScript(nullptr, CommentText, ScriptPhase::AfterDialog);

  delete startViewer;
  delete licenseViewer;
  delete richEdit;
  if (TempModeOn) RemoveTempFolder();
  SecureZero(GlobalPassword, sizeof GlobalPassword);
  if (CommentLength > 0) {
    free(CommentText);
    CommentText = nullptr;
    free(CommentShown);
    CommentShown = nullptr;
  }
  if (AppIcon) DestroyIcon(AppIcon);
  if (AppBitmap) DeleteObject(AppBitmap);
  if (RanAgainAsAdministrator) {
    // The other process wrote the log under the same name.
    DiscardLogFile();
    ExitProcessNow(static_cast<int>(RanAgainExitCode));
  }
  if (ErrorState.ErrorCode == 0 && RunState != Running) SetErrorCode(ExitCancelled);
  // Recorded last: the extraction's start resets the codes of what came before it.
  if (ProgramStartFailed || noWindow) SetErrorCode(ExitFatal);
  RunState = Closing;
  CloseLogFile(ErrorState.ErrorCode);
  ExitProcessNow(ErrorState.ErrorCode);
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  KeepLibrarySearchInSystemFolder();
  MainRoutine();
}

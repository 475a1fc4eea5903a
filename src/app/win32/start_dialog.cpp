#include "app/win32/start_dialog.h"

#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/progress_percent.h"
#include "app/win32/actions.h"
#include "app/win32/app_window.h"
#include "app/win32/log_file.h"
#include "app/win32/script.h"
#include "app/win32/uninstall.h"
#include "archive/archive_reader.h"
#include "archive/extract_options.h"
#include "core/error_state.h"
#include "core/frontend.h"
#include "core/messages.h"
#include "extract/extractor.h"
#include "platform/charset.h"
#include "platform/containers.h"
#include "platform/file_system.h"
#include "platform/format_string.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "ui/win32/dialog_hook.h"
#include "ui/win32/prompt_dialogs.h"
#include "ui/win32/text_viewer.h"
#include "ui/win32/wide_text.h"

namespace {
// Every insertion into the rich edit costs milliseconds (layout, caret,
// repaint; far more under Wine), which made a run of many small files several
// times slower than the extraction itself. Plain lines are gathered in
// App.PendingLog and inserted together a few times a second; an error line, a
// question and the end of the run show them at once.
constexpr DWORD kLogFlushMs = 100;

HWND TextArea() { return GetDlgItem(App.MainWindow, IdTextArea); }

// A run that ends while the dialog is being created (a silent run, a declined
// licence) ends it before it was ever shown; the template's visible style would
// still show it for a moment afterwards, and that flash is refused below.
void EndStartDialog(HWND dialog, INT_PTR result) {
  App.DialogEnded = true;
  EndDialog(dialog, result);
}

// Puts a rich-edit control where the template's plain edit stands, so that the
// log can show bold coloured lines. Keeps the plain one when that fails.
void ReplaceTextArea(HWND dialog) {
  HWND old = GetDlgItem(dialog, IdTextArea);
  if (!old) return;
  RECT r;
  GetWindowRect(old, &r);
  // Both corners mapped together: in a mirrored (right-to-left) dialog the
  // left edge is the one a single point would get wrong.
  RECT mapped = r;
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&mapped), 2);
  POINT topLeft = {mapped.left, mapped.top};
  // Created without an id: only one control may answer to the text area's id,
  // and until the old one is gone that is the old one.
  // The Unicode class first: the log shows translations and names the ANSI
  // code page cannot hold.
  HWND rich = CreateWindowExW(0, L"RichEdit20W", L"", 0x50A10844, topLeft.x, topLeft.y, r.right - r.left + 1,
                              r.bottom - r.top + 1, dialog, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!rich)
    rich = CreateWindowExA(0, "RichEdit", "", 0x50A10844, topLeft.x, topLeft.y, r.right - r.left + 1,
                           r.bottom - r.top + 1, dialog, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!rich) return;
  SetWindowPos(rich, old, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOOWNERZORDER);
  DestroyWindow(old);
  SetWindowLongPtrA(rich, GWLP_ID, IdTextArea);
  SendMessageA(rich, WM_SETFONT, SendMessageA(dialog, WM_GETFONT, 0, 0), 0);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, 0x400000);
}

void EnableAutoComplete(HWND control) {
  if (NtMajorVersion() < 5) return;
  using AutoCompleteFn = HRESULT(WINAPI*)(HWND, DWORD);
  static AutoCompleteFn autoComplete = nullptr;
  static bool looked = false;
  if (!looked) {
    looked = true;
    // Only when the shell has already loaded it: the program never loads it.
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (shlwapi)
      autoComplete = reinterpret_cast<AutoCompleteFn>(reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  }
  if (!autoComplete) return;
  char className[16];
  GetClassNameA(control, className, sizeof className);
  HWND edit = control;
  if (lstrcmpiA(className, "EDIT") != 0) edit = FindWindowExA(control, nullptr, "EDIT", nullptr);
  if (edit) autoComplete(edit, 0x10);  // SHACF_FILESYS_ONLY
}

void LoadComment(const char* path) {
  PrepareEngine();
  ExtractOptions options;
  ArchiveReader reader(&options);
  if (!reader.OpenArchive(path, nullptr)) return;
  GrowArray<char> text;
  GrowArray<WideChar> wide;
  if (!reader.ReadComment(&text, &wide)) return;
  App.CommentLength = static_cast<int>(text.Size());
  App.CommentText = static_cast<char*>(malloc(text.Size() + 1));
  if (!App.CommentText) return;
  if (text.Size()) memcpy(App.CommentText, text.Data, text.Size());
  App.CommentText[text.Size()] = 0;
  // The texts the script shows are taken from the comment as written (the
  // Unicode form where the archive has one), kept as UTF-8.
  const size_t units = wide.Size();
  App.CommentShown = static_cast<char*>(malloc(units * 3 + 1));
  if (!App.CommentShown) return;
  GrowArray<WideChar> terminated(units + 1);
  if (units) memcpy(terminated.Data, wide.Data, units * sizeof(WideChar));
  terminated[units] = 0;
  WideToUtf8(terminated.Data, App.CommentShown, static_cast<int>(units * 3 + 1));
}

void ExtractAll(const char* path) {
  PrepareEngine();
  ExtractOptions options;
  options.CommandLetter = 'X';
  options.FileMasks.AddString("*");
  options.ArchiveNames.AddString(path);
  options.RestoreSecurity = true;
  options.Log = InstallRecordLog();
  RunExtraction(options);
}

void ShowErrorBox(HWND owner, const WideChar* text) {
  MessageBoxW(owner, ToWin(text), ToWin(LoadTextWide(MsgError)), MB_ICONEXCLAMATION);
}

// Reads the archive for its sizes without a word: the extraction that
// follows reports whatever is wrong with it. Only the password is asked
// through the real front end, which has it from reading the comment.
class SizingFrontend final : public Frontend {
 public:
  explicit SizingFrontend(Frontend& real) : real_(real) {}
  bool ShowStatus(const char*, bool) override { return true; }
  void ShowProgress(int64_t, int64_t, int64_t, uint64_t) override {}
  void LogErrorLine(const char*) override {}
  void LogPlainLine(const char*) override {}
  bool AskPassword(PasswordKind kind, const char* name, char* out, size_t outSize) override {
    return real_.AskPassword(kind, name, out, outSize);
  }
  ReplaceAnswer AskReplace(ReplaceAnswer answer, char*, uint32_t, uint32_t) override { return answer; }
  bool AskNextVolume(char*) override { return false; }
  bool AskRetryWrite(const char*, const char*) override { return false; }
  void PumpOneMessage() override {}
  void FinishAfterStop() override { real_.FinishAfterStop(); }

 private:
  Frontend& real_;
};

// What the files of the archive take, as far as the program's own file lists
// them (with volumes, the files that start in it).
uint64_t UnpackedTotal(const char* path) {
  const ErrorStateRecord savedState = ErrorState;
  const int savedCount = LoggedErrorCount;
  Frontend& real = CurrentFrontend();
  SizingFrontend sizing(real);
  SetFrontend(&sizing);
  uint64_t total = 0;
  {
    ExtractOptions options;
    ArchiveReader reader(&options);
    if (reader.OpenArchive(path, nullptr)) {
      while (reader.IsOpened() && reader.ReadBlock() != 0 && reader.LastKind != BlockEndArchive) {
        if (reader.LastKind == BlockFile && !(reader.FileHead.BlockFlags & FileFromPrevious) &&
            !reader.FileHead.IsDirectory())
          // Sizes an archive claims may add up past any number: the sum stays at the top.
          total = total + reader.FileHead.UnpackedSize < total ? ~0ull : total + reader.FileHead.UnpackedSize;
        if (!reader.IsOpened()) break;
        reader.SkipBlock();
      }
    }
  }
  SetFrontend(&real);
  ErrorState = savedState;
  LoggedErrorCount = savedCount;
  return total;
}

// Too little room is told before anything is written, with both numbers,
// rather than as a write error halfway. False when the run must not go on
// into this folder.
bool EnoughFreeSpace(HWND dialog, const char* destination) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(destination, &available, nullptr, nullptr)) return true;
  uint64_t needed = UnpackedTotal(App.ModuleFileName);
  if (needed <= available.QuadPart) return true;
  WideChar text[1100];
  FormatString(text, 1100, LoadTextWide(MsgNoFreeSpace), destination, needed,
               static_cast<uint64_t>(available.QuadPart));
  if (App.SilentMode == 0) {
    // The person at the dialog picks another folder.
    WriteLogLine(true, text);
    ShowErrorBox(dialog, text);
    return false;
  }
  SetErrorCode(ExitWriteError);
  LogErrorLineWide(text);
  return false;
}

// Why a destination could not be entered: the error of the deepest step of
// its path that the system refused, a missing parent leading to its parent.
DWORD EntryError(const char* destination, DWORD enterError) {
  if (enterError != ERROR_FILE_NOT_FOUND && enterError != ERROR_PATH_NOT_FOUND) return enterError;
  char path[1024];
  StrCopyBounded(path, destination, sizeof path);
  for (int depth = 0; depth < 256 && path[0]; depth++) {
    size_t n = strlen(path);
    if (n > 3 && *PointToLastChar(path) == '\\') path[n - 1] = 0;
    if (CreateDirectoryA(path, nullptr)) {
      // Made now, after all: not the cause, and not left behind.
      RemoveDirectoryA(path);
      return enterError;
    }
    DWORD error = GetLastError();
    if (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) return error;
    size_t before = strlen(path);
    RemoveNameFromPath(path);
    if (strlen(path) >= before) break;
  }
  return enterError;
}

// The arguments exactly as this process received them, after its own name
// (the system's rule: a quoted name ends at the next quote, else at a blank).
const WCHAR* ArgumentsAfterProgramName(const WCHAR* line) {
  if (*line == L'"') {
    line++;
    while (*line && *line != L'"') line++;
    if (*line) line++;
  } else {
    while (*line && *line != L' ' && *line != L'\t') line++;
  }
  while (*line == L' ' || *line == L'\t') line++;
  return line;
}

// Starts this program again with the same arguments, asking the system for
// administrator rights, and waits for it. False when it did not start (the
// person declined the system's prompt): the dialog stays for another folder.
bool RunAgainElevated(HWND dialog, DWORD* exitCode) {
  WCHAR program[1024];
  DWORD length = GetModuleFileNameW(nullptr, program, 1024);
  if (length == 0 || length >= 1024) return false;
  SHELLEXECUTEINFOW info;
  ZeroMemory(&info, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT;
  info.hwnd = dialog;
  info.lpVerb = L"runas";
  info.lpFile = program;
  info.lpParameters = ArgumentsAfterProgramName(GetCommandLineW());
  info.lpDirectory = App.StartFolder[0] ? ToWin(App.StartFolder) : nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info) || !info.hProcess) return false;
  // The new process is the installation now; this one only waits for its end.
  ShowWindow(dialog, SW_HIDE);
  while (MsgWaitForMultipleObjects(1, &info.hProcess, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  if (!GetExitCodeProcess(info.hProcess, exitCode)) *exitCode = ExitFatal;
  CloseHandle(info.hProcess);
  return true;
}

// A destination that cannot be entered. A folder refused for lack of rights,
// in a process that could have them, says so; the person may then pick
// another folder or start again as administrator. False when the run ended.
bool ReportDestinationRefused(HWND dialog, const char* destination, DWORD enterError) {
  bool needsRights = EntryError(destination, enterError) == ERROR_ACCESS_DENIED && ProcessNotElevated();
  static const WideChar kRefused[] = {'"', '%', 's', '"', '\n', '%', 'l', 's', 0};
  static const WideChar kAddLine[] = {'%', 'l', 's', '\n', '%', 'l', 's', 0};
  static const WideChar kAddParagraph[] = {'%', 'l', 's', '\n', '\n', '%', 'l', 's', 0};
  WideChar text[2300];
  FormatString(text, 1100, kRefused, destination, LoadTextWide(MsgFolderNotAccessible));
  if (needsRights) {
    WideChar line[1100];
    WideCopyBounded(line, text, 1100);
    FormatString(text, 2300, kAddLine, line, LoadTextWide(MsgNeedsAdministrator));
  }
  WriteLogLine(true, text);
  if (needsRights && App.SilentMode == 0 && !App.QuietRun) {
    WideChar question[2700];
    FormatString(question, 2700, kAddParagraph, text, LoadTextWide(MsgAskRunAsAdministrator));
    if (MessageBoxW(dialog, ToWin(question), ToWin(LoadTextWide(MsgError)), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
      return true;
    if (!RunAgainElevated(dialog, &App.RanAgainExitCode)) return true;
    App.RanAgainAsAdministrator = true;
    RunState = Closing;
    EndStartDialog(dialog, 1);
    return false;
  }
  SetErrorCode(ExitWarning);
  if (!App.QuietRun) ShowErrorBox(dialog, text);
  LoggedErrorCount++;
  EndStartDialog(dialog, 0);
  return false;
}

void ShowDefaultText(HWND dialog) {
  static const WideChar kPart[] = {' ', '%', 'l', 's', 0};
  WideChar text[8192];
  size_t length = 0;
  text[0] = 0;
  for (int id = 150; id <= 155; id++) {
    length += FormatString(text + length, 8192 - length, kPart, LoadTextWide(id));
    if (length >= 8192 - 1) break;
  }
  if (App.SilentMode == 0) ShowViewerText(App.StartViewer, GetDlgItem(dialog, IdTextArea), text);
}

// The folder the self-extractor was started in, and whether its narrow name
// (all the destination box can hold) fails to name it. Kept also for the
// program started again: the system would start an elevated one in its own
// folder, where a relative /log= or the default destination would mean
// something else.
void NoteStartFolder(const char* shown) {
  StrCopyBounded(App.StartFolderShown, shown, sizeof App.StartFolderShown);
  char exact[1024];
  DWORD n = GetCurrentDirectoryW(1024, ToWin(App.StartFolder));
  if (n == 0 || n >= 1024) App.StartFolder[0] = 0;
  App.StartFolderUnnameable = App.StartFolder[0] &&
                          (!WideToCharExact(App.StartFolder, exact, sizeof exact) ||
                           strcmp(exact, shown) != 0);
}

// The licence dialog's script phase names its title and its text.
const char* PrepareLicense(HWND licenseDialog) {
  RunScript(licenseDialog, App.CommentText, ScriptPhase::LicenseDialog);
  return App.LicenseText;
}

void OnInitDialog(HWND dialog) {
  App.MainWindow = dialog;
  if (App.AppIcon) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(App.AppIcon));
  if (App.AppBitmap)
    SendDlgItemMessageA(dialog, IdStartBitmap, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(App.AppBitmap));
  ReplaceTextArea(dialog);

  char folder[1024];
  if (!GetCurrentDirectoryA(sizeof folder, folder)) folder[0] = 0;
  NoteStartFolder(folder);
  SetDlgItemTextA(dialog, IdDestination, folder);
  KeepLeftToRight(GetDlgItem(dialog, IdDestination));
  EnableAutoComplete(GetDlgItem(dialog, IdDestination));

  App.LogMode = false;
  LoadComment(App.ModuleFileName);
  if (App.CommentLength > 0) RunScript(dialog, App.CommentText, ScriptPhase::CommentRead);
  if (!App.LogMode) ShowDefaultText(dialog);
  if (App.CommentLength > 0) {
    RunScript(dialog, App.CommentText, ScriptPhase::DialogReady);
    if (App.ScriptText) {
      WideChar* shown = App.SilentMode == 0 ? Utf8ToWideCopy(App.ScriptText) : nullptr;
      if (shown) ShowViewerText(App.StartViewer, GetDlgItem(dialog, IdTextArea), shown);
      HeapRelease(shown);
      free(App.ScriptText);
      App.ScriptText = nullptr;
    }
    if (App.SilentMode != 1 && !RunLicenseDialog(dialog, {App.AppBitmap, App.LicenseViewer, PrepareLicense, FreeScriptTexts})) {
      RunState = CancelRequested;
      EndStartDialog(dialog, 1);
      return;
    }
    RunScript(dialog, App.CommentText, ScriptPhase::LicenseAccepted);
  }
  // TempMode's folder is made and removed by the run itself: /D= leaves it be.
  if (App.DestinationGiven && !App.TempModeOn) SetDlgItemTextA(dialog, IdDestination, App.DestinationSwitch);
  if (App.SilentMode == 2) EnableWindow(GetDlgItem(dialog, IdDestination), FALSE);
  if (App.TempModeOn) {
    EnableWindow(GetDlgItem(dialog, IdBrowse), FALSE);
    EnableWindow(GetDlgItem(dialog, IdDestination), FALSE);
  }
  if (App.SilentMode != 0 && RunState == Running) {
    if (App.SilentMode == 1)
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    else
      PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  }
}

// The run is over with errors logged: the final state and one summary box.
void FinishWithErrors(HWND dialog) {
  App.FinalState = true;
  SetItemText(dialog, IDOK, LoadTextWide(MsgClose));
  int id = ErrorState.ErrorCode == ExitCreateError ? MsgSomeNotCreated
           : ErrorState.ErrorCode == ExitDataError ? MsgSomeCorrupt
                                                   : MsgErrorsEncountered;
  WriteLogLine(true, LoadTextWide(id));
  if (App.QuietRun) {
    // Nobody will read the window: the log file and the exit code tell it.
    EndStartDialog(dialog, 1);
    return;
  }
  ShowErrorBox(dialog, LoadTextWide(id));
}

void OnInstall(HWND dialog) {
  char destination[1024];
  GetDlgItemTextA(dialog, IdDestination, destination, sizeof destination);
  if (App.FinalState) {
    if (App.StoppedByError) RunState = Closing;
    EndStartDialog(dialog, 1);
    return;
  }
  HWND area = GetDlgItem(dialog, IdTextArea);
  if (LoggedErrorCount == 0) {
    SendMessageW(area, EM_SETSEL, 0, -1);
    SendMessageW(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  }
  SetFocus(area);
  // The start folder whose narrow name names another folder (full-width dots
  // and backslashes become real ones in the best-fit conversion) is only ever
  // stayed in: its narrow name is never created or entered.
  const bool stayInStartFolder = App.StartFolderUnnameable && strcmp(destination, App.StartFolderShown) == 0;
  BeginInstallRecord(stayInStartFolder ? "." : destination);
  if (!stayInStartFolder) CreatePath(destination, nullptr, false);
  if (stayInStartFolder ? !SetCurrentDirectoryW(ToWin(App.StartFolder)) : !SetCurrentDirectoryA(destination)) {
    ReportDestinationRefused(dialog, destination, GetLastError());
    return;
  }
  if (!EnoughFreeSpace(dialog, stayInStartFolder ? "." : destination)) {
    if (App.SilentMode == 0) return;
    FinishWithErrors(dialog);
    return;
  }
  if (!stayInStartFolder) SaveDestination(destination);
  App.ExtractingNow = true;
  EnableWindow(GetDlgItem(dialog, IdBrowse), FALSE);
  EnableWindow(GetDlgItem(dialog, IdDestination), FALSE);
  EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
  RunScript(dialog, App.CommentText, ScriptPhase::InstallPressed);
  RunScript(dialog, App.CommentText, ScriptPhase::BeforeExtraction);
  ExtractAll(App.ModuleFileName);
  FlushLog();
  RunScript(dialog, App.CommentText, ScriptPhase::AfterExtraction);
  if (LoggedErrorCount == 0 && RunState == Running) FinishInstallRecord();
  EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
  App.ExtractingNow = false;
  if (LoggedErrorCount > 0) {
    FinishWithErrors(dialog);
    return;
  }
  EndStartDialog(dialog, 1);
}

void OnCancel(HWND dialog) {
  if (App.ExtractingNow) RunState = CancelRequested;
  if (!App.ExtractingNow || LoggedErrorCount == 0) {
    RunState = Closing;
    EndStartDialog(dialog, 0);
  }
}

void OnBrowse(HWND dialog) {
  char folder[1024];
  if (BrowseForFolder(dialog, LoadTextWide(MsgSelectFolder), folder)) SetDlgItemTextA(dialog, IdDestination, folder);
}
}  // namespace

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "STARTDLG");
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(dialog);
      return TRUE;
    case WM_WINDOWPOSCHANGING:
      if (App.DialogEnded) reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
      break;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          OnInstall(dialog);
          return TRUE;
        case IDCANCEL:
          OnCancel(dialog);
          return TRUE;
        case IdBrowse:
          OnBrowse(dialog);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

void DispatchOneMessage() {
  MSG msg;
  // The W forms: the windows are Unicode ones, and typed characters must
  // reach them whole.
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) || !GetMessageW(&msg, nullptr, 0, 0)) return;
  // Keyboard navigation of the dialog (Tab, Enter, Escape) keeps working
  // while the engine holds the thread.
  if (App.MainWindow && IsDialogMessageW(App.MainWindow, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

// The engine reports every file, block, read and write; looking at the
// message queue each time is a round trip to the window system (a server call
// under Wine). A hundred looks a second keep the window and Cancel as
// responsive.
void PumpWhenDue() {
  DWORD now = GetTickCount();
  if (now - App.LastPump < 10) return;
  App.LastPump = now;
  DispatchOneMessage();
}

void FlushLog() {
  HWND area = TextArea();
  if (App.PendingLength == 0 || !area) return;
  App.PendingLog[App.PendingLength] = 0;
  SendMessageW(area, EM_SETSEL, 100000000, 100000000);
  SendMessageW(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(App.PendingLog));
  App.PendingLength = 0;
  App.LastLogFlush = GetTickCount();
}

void AppendInfoLine(bool errorStyle, const WideChar* text) {
  WriteLogLine(errorStyle, text);
  HWND area = TextArea();
  if (!area) return;
  if (!App.LogMode) {
    if (App.StartViewer) App.StartViewer->CloseViewerWindow();
    ShowWindow(area, SW_SHOW);
    SendMessageW(area, EM_SETSEL, 0, -1);
    SendMessageW(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    // The log is lines of names and paths: in a right-to-left dialog they
    // still read from left to right, each line in its place.
    KeepLeftToRight(area);
    App.LogMode = true;
  }
  const size_t capacity = sizeof App.PendingLog / sizeof App.PendingLog[0];
  size_t length = WideLength(text);
  if (!errorStyle) {
    if (App.PendingLength + length + 3 > capacity) FlushLog();
    if (length + 3 <= capacity) {
      memcpy(App.PendingLog + App.PendingLength, text, length * sizeof(WideChar));
      App.PendingLog[App.PendingLength + length] = '\r';
      App.PendingLog[App.PendingLength + length + 1] = '\n';
      App.PendingLength += length + 2;
      // After a quiet spell the line shows at once: it names the file now in work.
      if (GetTickCount() - App.LastLogFlush >= kLogFlushMs) FlushLog();
      return;
    }
  }
  FlushLog();
  SendMessageW(area, EM_SETSEL, 100000000, 100000000);
  CHARFORMATA format;
  memset(&format, 0, sizeof format);
  format.cbSize = sizeof format;
  SendMessageA(area, EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&format));
  format.bPitchAndFamily = 0;
  format.dwMask = CFM_BOLD;
  if (errorStyle) {
    format.dwEffects = (format.dwEffects | CFE_BOLD) & ~CFE_AUTOCOLOR;
    format.crTextColor = RGB(160, 0, 0);
    format.dwMask |= CFM_COLOR;
  }
  SendMessageA(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageW(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  SendMessageW(area, EM_SETSEL, 100000000, 100000000);
  if (errorStyle) {
    format.dwEffects = (format.dwEffects | CFE_AUTOCOLOR) & ~CFE_BOLD;
    SendMessageA(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageW(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"\r\n"));
}

void LogErrorLineWide(const WideChar* text) {
  if (text[0] == 0) return;
  AppendInfoLine(true, text);
  LoggedErrorCount++;
}

void LogPlainLine(const WideChar* text) { AppendInfoLine(false, text); }

bool ShowStatus(const char* name, const WideChar* wideName, bool skipping) {
  const WideChar* format = LoadTextWide(skipping ? MsgSkipping : MsgExtracting);
  WideChar line[1024];
  if (wideName) {
    // The name as the archive has it, not its ANSI shadow: the one "%s" of
    // the text (LoadTextWide keeps no other) takes a wide argument instead.
    WideChar wideFormat[300];
    size_t n = 0;
    bool widened = false;
    for (const WideChar* f = format; *f && n < 296; f++) {
      wideFormat[n++] = *f;
      if (*f == '%' && !widened) {
        if (f[1] == '%') {
          wideFormat[n++] = *++f;
          continue;
        }
        wideFormat[n++] = 'l';
        widened = true;
      }
    }
    wideFormat[n] = 0;
    FormatString(line, 1024, wideFormat, wideName);
  } else {
    FormatString(line, 1024, format, name);
  }
  AppendInfoLine(false, line);
  PumpWhenDue();
  return RunState == Running;
}

void ShowProgress(int64_t total, int64_t done) {
  uint32_t percent = ProgressPercent(static_cast<uint32_t>(done), static_cast<uint32_t>(total));
  // The bar only moves in whole percents; telling it the same one again on
  // every block of every file would be most of the dialog's work.
  if (percent + 1 != App.PercentShown && App.MainWindow) {
    App.PercentShown = percent + 1;
    SendDlgItemMessageA(App.MainWindow, IdProgress, PBM_SETPOS, percent, 0);
  }
  // A large file's own line must not wait for the next file.
  if (App.PendingLength != 0 && GetTickCount() - App.LastLogFlush >= kLogFlushMs) FlushLog();
  PumpWhenDue();
}

void FinishAfterStop() {
  FlushLog();
  App.FinalState = true;
  if (App.MainWindow) {
    SetItemText(App.MainWindow, IDOK, LoadTextWide(MsgClose));
    // Install was greyed while extracting; as Close it must be pressable.
    EnableWindow(GetDlgItem(App.MainWindow, IDOK), TRUE);
  }
  App.ExtractingNow = false;
  App.StoppedByError = true;
  if (App.MainWindow && !App.QuietRun) {
    ShowWindow(App.MainWindow, SW_SHOWNORMAL);
    if (App.CommentLength == 0 && !App.LogMode) SendMessageA(App.MainWindow, WM_COMMAND, IDOK, 0);
    while (RunState != Closing) {
      DispatchOneMessage();
      // Nothing else runs on this thread: wait for input instead of spinning.
      if (RunState != Closing) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }
  if (App.TempModeOn) RemoveTempFolder();
  CloseLogFile(StopExitCode);
}

#include "ui/win32/prompt_dialogs.h"

#include <cderr.h>
#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "app/app_state.h"
#include "app/win32/app_window.h"
#include "app/win32/script.h"
#include "core/error_state.h"
#include "core/messages.h"
#include "crypt/secure_zero.h"
#include "platform/charset.h"
#include "platform/format_string.h"
#include "platform/paths.h"
#include "platform/containers.h"
#include "ui/win32/dialog_hook.h"
#include "ui/win32/wide_text.h"
#include "ui/win32/text_viewer.h"

namespace {
HINSTANCE Module() { return GetModuleHandleA(nullptr); }

// ---- password ----

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "GETPASSWORD1");
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, 102, reinterpret_cast<const char*>(lParam));
      SendDlgItemMessageA(dialog, 101, EM_LIMITTEXT, sizeof GlobalPassword - 1, 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        GetDlgItemTextA(dialog, 101, GlobalPassword, sizeof GlobalPassword);
        // The edit keeps its own copy of what was typed; clear it.
        SetDlgItemTextA(dialog, 101, "");
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// ---- replace and rename ----

uint32_t gNewSize;
uint32_t gNewDosTime;

void SetTimeText(HWND dialog, int id, const SYSTEMTIME& time) {
  static const WideChar kFormat[] = {'%', 'l', 's', ' ', '%', 'l', 's', ' ', '%', 'l', 's', 0};
  WideChar date[50], clock[50], text[400];
  if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, ToWin(date), 50) <= 0) date[0] = 0;
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, ToWin(clock), 50) <= 0) clock[0] = 0;
  FormatString(text, 400, kFormat, LoadTextWide(MsgModifiedOn), date, clock);
  SetItemText(dialog, id, text);
}

void SetSizeText(HWND dialog, int id, uint32_t size) {
  static const WideChar kFormat[] = {'%', 's', ' ', '%', 'l', 's', 0};
  char number[32];
  WideChar text[300];
  FormatNumber(static_cast<int32_t>(size), number);
  FormatString(text, 300, kFormat, number, LoadTextWide(MsgBytes));
  SetItemText(dialog, id, text);
}

void FillReplaceDialog(HWND dialog, const char* existing) {
  char name[MaxNameLength];
  StrCopyBounded(name, existing, sizeof name);
  SlashesToBackslashes(name, name, sizeof name);
  SetDlgItemTextA(dialog, 101, name);
  KeepLeftToRight(GetDlgItem(dialog, 101));

  SHFILEINFOA info;
  memset(&info, 0, sizeof info);
  SHGetFileInfoA(name, 0, &info, sizeof info, SHGFI_ICON);
  SendDlgItemMessageA(dialog, 102, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(name, &found);
  bool existingIsFolder = false;
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    FILETIME local;
    SYSTEMTIME time;
    FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &time);
    SetTimeText(dialog, 106, time);
    existingIsFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!existingIsFolder) SetSizeText(dialog, 104, found.nFileSizeLow);
  }

  SendDlgItemMessageA(dialog, 103, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
  // The archive's time is already local time.
  FILETIME fileTime;
  SYSTEMTIME time;
  if (DosDateTimeToFileTime(HIWORD(gNewDosTime), LOWORD(gNewDosTime), &fileTime) &&
      FileTimeToSystemTime(&fileTime, &time))
    SetTimeText(dialog, 107, time);
  if (!(existingIsFolder && gNewSize == 0)) SetSizeText(dialog, 105, gNewSize);
}

INT_PTR CALLBACK ReplaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "REPLACEFILEDLG");
  switch (message) {
    case WM_INITDIALOG:
      FillReplaceDialog(dialog, reinterpret_cast<const char*>(lParam));
      return TRUE;
    case WM_COMMAND: {
      int choice = 0;
      switch (LOWORD(wParam)) {
        case 108: choice = 1; break;  // Yes
        case 109: choice = 2; break;  // No
        case 111: choice = 3; break;  // Yes to All
        case 110: choice = 4; break;  // Rename
        case 113:
        case IDCANCEL: choice = 5; break;
        case 112: choice = 6; break;  // No to All
        default: return FALSE;
      }
      HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, 102, STM_GETICON, 0, 0));
      if (icon) DestroyIcon(icon);
      EndDialog(dialog, choice);
      return TRUE;
    }
  }
  return FALSE;
}

INT_PTR CALLBACK RenameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "RENAMEDLG");
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetDlgItemTextA(dialog, 101, reinterpret_cast<const char*>(lParam));
      SetDlgItemTextA(dialog, 102, reinterpret_cast<const char*>(lParam));
      KeepLeftToRight(GetDlgItem(dialog, 101));
      KeepLeftToRight(GetDlgItem(dialog, 102));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
        SendDlgItemMessageA(dialog, 102, WM_GETTEXT, 80, reinterpret_cast<LPARAM>(name));
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// ---- next volume ----

INT_PTR CALLBACK NextVolumeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "ASKNEXTVOL");
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetDlgItemTextA(dialog, 101, reinterpret_cast<const char*>(lParam));
      KeepLeftToRight(GetDlgItem(dialog, 101));
      return TRUE;
    case WM_COMMAND: {
      char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
      switch (LOWORD(wParam)) {
        case IDOK:
          GetDlgItemTextA(dialog, 101, name, MaxNameLength);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        case 102:
          if (OpenFileDialog(dialog, LoadTextWide(MsgNextVolume), name, PointToName(name)))
            SetDlgItemTextA(dialog, 101, name);
          return TRUE;
      }
      break;
    }
  }
  return FALSE;
}

// ---- licence ----

INT_PTR CALLBACK LicenseProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  DialogHook(dialog, message, "LICENSEDLG");
  switch (message) {
    case WM_INITDIALOG:
      if (AppBitmap) SendDlgItemMessageA(dialog, 102, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(AppBitmap));
      SendDlgItemMessageA(dialog, 101, EM_EXLIMITTEXT, 0, 65536);
      SendDlgItemMessageA(dialog, 101, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
      RunScript(dialog, CommentText, 3);
      if (!LicenseText) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LicenseViewer) {
        // The licence is the comment's text as written (UTF-8).
        WideChar* shown = Utf8ToWideCopy(LicenseText);
        if (shown) ShowViewerText(LicenseViewer, GetDlgItem(dialog, 101), shown);
        HeapRelease(shown);
      }
      // The plain-text path has put its own copy into the control by now.
      FreeScriptTexts();
      // The text keeps the focus for scrolling by keyboard, but not the
      // select-all the dialog gives an edit box it focuses: that comes after
      // this message, so the selection is collapsed after it.
      PostMessageA(GetDlgItem(dialog, 101), EM_SETSEL, 0, 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}
}  // namespace

bool AskPasswordDialog(PasswordKind kind, const char* name, char* out) {
  HWND owner = MainWindow;
  if (kind == PasswordKind::Headers && owner && !IsWindowVisible(owner)) owner = nullptr;
  if (GlobalPassword[0] == 0) {
    INT_PTR result = DialogBoxParamW(Module(), L"GETPASSWORD1", owner, PasswordProc, reinterpret_cast<LPARAM>(name));
    if (result == 0) {
      out[0] = 0;
      RunState = CancelRequested;
      return false;
    }
  }
  memcpy(out, GlobalPassword, sizeof GlobalPassword);
  return out[0] != 0;
}

ReplaceAnswer AskReplaceDialog(ReplaceAnswer answer, char* name, uint32_t newSize, uint32_t newDosTime) {
  gNewSize = newSize;
  gNewDosTime = newDosTime;
  for (;;) {
    INT_PTR choice;
    if (ReplaceAll)
      choice = 1;
    else if (SkipAll)
      choice = 2;
    else
      choice = DialogBoxParamW(Module(), L"REPLACEFILEDLG", MainWindow, ReplaceProc, reinterpret_cast<LPARAM>(name));
    switch (choice) {
      case 3:
        ReplaceAll = true;
        // Yes to All is Yes for this file.
        [[fallthrough]];
      case 1:
        SetFileAttributesA(name, 0);  // a read-only file must be writable to be replaced
        return ReplaceAnswer::Replace;
      case 2:
        return ReplaceAnswer::Keep;
      case 4:
        if (DialogBoxParamW(Module(), L"RENAMEDLG", MainWindow, RenameProc, reinterpret_cast<LPARAM>(name)) == 1)
          return ReplaceAnswer::Rename;
        continue;  // Cancel in the rename box asks the whole question again
      case 5:
        RunState = CancelRequested;
        return ReplaceAnswer::Cancel;
      case 6:
        SkipAll = true;
        return ReplaceAnswer::Keep;
      default:
        return answer;
    }
  }
}

bool AskNextVolumeDialog(char* name) {
  return DialogBoxParamW(Module(), L"ASKNEXTVOL", MainWindow, NextVolumeProc, reinterpret_cast<LPARAM>(name)) == 1;
}

bool RunLicenseDialog(HWND owner) { return DialogBoxParamW(Module(), L"LICENSEDLG", owner, LicenseProc, 0) != 0; }

bool BrowseForFolder(HWND owner, const WideChar* title, char* out) {
  IMalloc* shellMalloc = nullptr;
  if (FAILED(SHGetMalloc(&shellMalloc))) return false;
  WideChar display[MAX_PATH], path[MAX_PATH];
  BROWSEINFOW info;
  memset(&info, 0, sizeof info);
  info.hwndOwner = owner;
  info.pszDisplayName = ToWin(display);
  info.lpszTitle = ToWin(title);
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST item = SHBrowseForFolderW(&info);
  if (!item) {
    shellMalloc->Release();
    return false;
  }
  // The destination is used by its ANSI name: a folder that has none (or
  // only a look-alike) cannot be chosen this way.
  bool ok = SHGetPathFromIDListW(item, ToWin(path)) != FALSE && WideToCharExact(path, out, MaxNameLength);
  shellMalloc->Free(item);
  shellMalloc->Release();
  return ok;
}

bool OpenFileDialog(HWND owner, const WideChar* title, char* path, const char* filterName) {
  WideChar filter[512];
  size_t n = 0;
  auto add = [&](const WideChar* text) {
    size_t len = WideLength(text);
    if (n + len + 2 > 512) return;
    memcpy(filter + n, text, (len + 1) * sizeof(WideChar));
    n += len + 1;
  };
  WideChar name[MaxNameLength];
  if (filterName) {
    CharToWide(filterName, name, MaxNameLength);
    add(name);
    add(name);
  }
  add(LoadTextWide(MsgAllFiles));
  static const WideChar kAll[] = {'*', 0};
  add(kAll);
  filter[n] = 0;

  WideChar folder[MaxNameLength], file[MaxNameLength];
  CharToWide(path, file, MaxNameLength);
  OPENFILENAMEW ofn;
  memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400W;  // the size without the Windows 2000 extension
  ofn.hwndOwner = owner;
  ofn.hInstance = Module();
  ofn.lpstrFilter = ToWin(filter);
  ofn.lpstrFile = ToWin(file);
  ofn.nMaxFile = MaxNameLength;
  ofn.lpstrTitle = ToWin(title);
  if (PointToName(path) == path && GetCurrentDirectoryW(MaxNameLength, ToWin(folder))) ofn.lpstrInitialDir = ToWin(folder);
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  bool chosen = GetOpenFileNameW(&ofn) != FALSE;
  if (!chosen && CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
    file[0] = 0;
    chosen = GetOpenFileNameW(&ofn) != FALSE;
  }
  // The volume is opened by its ANSI name; one that has none is not taken.
  return chosen && WideToCharExact(file, path, MaxNameLength);
}

void FormatNumber(int32_t value, char* out) {
  static char separator[4];
  static bool read = false;
  if (!read) {
    read = true;
    char text[8];
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, text, sizeof text) > 0) separator[0] = text[0];
  }
  char digits[16];
  FormatString(digits, sizeof digits, "%d", value);
  NUMBERFMTA format;
  memset(&format, 0, sizeof format);
  format.NumDigits = 0;
  format.LeadingZero = 0;
  format.Grouping = 3;
  format.lpDecimalSep = const_cast<char*>(".");
  format.lpThousandSep = separator;
  format.NegativeOrder = 0;
  // Some systems give an empty text for 0 without a leading zero.
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, out, 20) == 0 || out[0] == 0)
    StrCopyBounded(out, digits, 20);
}

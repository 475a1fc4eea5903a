/*
 * Shows the program's modal prompts (password, replace, rename, next volume, licence), the shell's
 * folder and file pickers, and formats numbers with the user's thousands separator. Each public
 * function passes a request struct or the caller's buffer as the DialogBoxParamW parameter. Its
 * dialog procedure reads that at WM_INITDIALOG and keeps it in DWLP_USER when a later WM_COMMAND
 * must write back. The end code is then mapped to the function's result. Each procedure hands
 * every message to DialogHook first, so template texts are translated and scaled before the
 * procedure fills in its own texts, which the hook leaves untouched. Names travel in ANSI buffers,
 * and the pickers refuse a wide name that has no exact ANSI form.
 */
#include "ui/win32/prompt_dialogs.h"

#include <cderr.h>
#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "core/messages.h"
#include "platform/charset.h"
#include "platform/format_string.h"
#include "platform/paths.h"
#include "platform/containers.h"
#include "ui/resource_ids.h"
#include "ui/win32/dialog_hook.h"
#include "ui/win32/wide_text.h"
#include "ui/win32/text_viewer.h"

namespace {
HINSTANCE Module() { return GetModuleHandleA(nullptr); }

// ---- password ----

struct PasswordRequest {
  const char* Name;
  char* Out;
  size_t Size;
};

// WM_COMMAND carries no pointer to the request, so WM_INITDIALOG parks it in DWLP_USER for the OK
// handler to find.
INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "GETPASSWORD1");
  switch (message) {
    case WM_INITDIALOG: {
      const PasswordRequest* request = reinterpret_cast<const PasswordRequest*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetDlgItemTextA(dialog, IdPasswordName, request->Name);
      // The limit leaves room for the terminator in Out: with Size 128 at most 127 characters can
      // be typed, so the copy at OK never truncates.
      SendDlgItemMessageA(dialog, IdPasswordEdit, EM_LIMITTEXT, request->Size - 1, 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        const PasswordRequest* request = reinterpret_cast<const PasswordRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
        GetDlgItemTextA(dialog, IdPasswordEdit, request->Out, static_cast<int>(request->Size));
        // The edit keeps its own copy of what was typed; clear it.
        SetDlgItemTextA(dialog, IdPasswordEdit, "");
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

struct ReplaceRequest {
  const char* Name;
  uint32_t NewSize;
  uint32_t NewDosTime;
};

// Shows the translated "modified on" label, then the user-locale date and the time without
// seconds; a part that fails to format is shown empty.
void SetTimeText(HWND dialog, int id, const SYSTEMTIME& time) {
  static const WideChar kFormat[] = {'%', 'l', 's', ' ', '%', 'l', 's', ' ', '%', 'l', 's', 0};
  WideChar date[50], clock[50], text[400];
  if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, ToWin(date), 50) <= 0) date[0] = 0;
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, ToWin(clock), 50) <= 0) clock[0] = 0;
  FormatString(text, 400, kFormat, LoadTextWide(MsgModifiedOn), date, clock);
  SetItemText(dialog, id, text);
}

// The number is ANSI ("%s") and the translated unit is wide ("%ls"), so both kinds of text meet in
// one wide format.
void SetSizeText(HWND dialog, int id, uint32_t size) {
  static const WideChar kFormat[] = {'%', 's', ' ', '%', 'l', 's', 0};
  char number[32];
  WideChar text[300];
  FormatNumber(static_cast<int32_t>(size), number);
  FormatString(text, 300, kFormat, number, LoadTextWide(MsgBytes));
  SetItemText(dialog, id, text);
}

// The name is copied and its slashes turned to backslashes before the shell calls see it; a name
// longer than the buffer is cut at MaxNameLength.
void FillReplaceDialog(HWND dialog, const ReplaceRequest& request) {
  char name[MaxNameLength];
  StrCopyBounded(name, request.Name, sizeof name);
  SlashesToBackslashes(name, name, sizeof name);
  SetDlgItemTextA(dialog, IdReplaceName, name);
  KeepLeftToRight(GetDlgItem(dialog, IdReplaceName));

  SHFILEINFOA info;
  memset(&info, 0, sizeof info);
  // One icon serves both the existing and the new file, so ReplaceProc destroys it only once when
  // the dialog ends.
  SHGetFileInfoA(name, 0, &info, sizeof info, SHGFI_ICON);
  SendDlgItemMessageA(dialog, IdExistingIcon, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(name, &found);
  bool existingIsFolder = false;
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    FILETIME local;
    SYSTEMTIME time;
    // The file system's time is UTC and must be made local; the archive's time below skips this
    // step.
    FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &time);
    SetTimeText(dialog, IdExistingTime, time);
    existingIsFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Only the low 32 bits of the size are shown, and a folder shows no size at all.
    if (!existingIsFolder) SetSizeText(dialog, IdExistingSize, found.nFileSizeLow);
  }

  SendDlgItemMessageA(dialog, IdNewIcon, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
  // The archive's time is already local time.
  FILETIME fileTime;
  SYSTEMTIME time;
  if (DosDateTimeToFileTime(HIWORD(request.NewDosTime), LOWORD(request.NewDosTime), &fileTime) &&
      FileTimeToSystemTime(&fileTime, &time))
    SetTimeText(dialog, IdNewTime, time);
  // A folder meeting a zero-size entry shows no new size, matching the blank existing size above.
  if (!(existingIsFolder && request.NewSize == 0)) SetSizeText(dialog, IdNewSize, request.NewSize);
}

INT_PTR CALLBACK ReplaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "REPLACEFILEDLG");
  switch (message) {
    case WM_INITDIALOG:
      FillReplaceDialog(dialog, *reinterpret_cast<const ReplaceRequest*>(lParam));
      return TRUE;
    case WM_COMMAND: {
      ReplaceChoice choice;
      // Escape and the close box arrive as IDCANCEL and count as Cancel; any other command is left
      // to the dialog manager.
      switch (LOWORD(wParam)) {
        case IdReplaceYes: choice = ReplaceChoice::Yes; break;
        case IdReplaceNo: choice = ReplaceChoice::No; break;
        case IdReplaceYesToAll: choice = ReplaceChoice::YesToAll; break;
        case IdReplaceRename: choice = ReplaceChoice::Rename; break;
        case IdReplaceCancel:
        case IDCANCEL: choice = ReplaceChoice::Cancel; break;
        case IdReplaceNoToAll: choice = ReplaceChoice::NoToAll; break;
        default: return FALSE;
      }
      // The handle is fetched back from the static because both statics hold that same icon.
      HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IdExistingIcon, STM_GETICON, 0, 0));
      if (icon) DestroyIcon(icon);
      EndDialog(dialog, static_cast<INT_PTR>(choice));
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
      SetDlgItemTextA(dialog, IdRenameOld, reinterpret_cast<const char*>(lParam));
      SetDlgItemTextA(dialog, IdRenameNew, reinterpret_cast<const char*>(lParam));
      KeepLeftToRight(GetDlgItem(dialog, IdRenameOld));
      KeepLeftToRight(GetDlgItem(dialog, IdRenameNew));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
        // WM_GETTEXT copies at most 79 characters plus a terminator into the caller's buffer.
        SendDlgItemMessageA(dialog, IdRenameNew, WM_GETTEXT, 80, reinterpret_cast<LPARAM>(name));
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
      SetDlgItemTextA(dialog, IdVolumeName, reinterpret_cast<const char*>(lParam));
      KeepLeftToRight(GetDlgItem(dialog, IdVolumeName));
      return TRUE;
    case WM_COMMAND: {
      char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
      switch (LOWORD(wParam)) {
        case IDOK:
          // The caller's buffer is written only on OK; on Cancel it keeps whatever it held.
          GetDlgItemTextA(dialog, IdVolumeName, name, MaxNameLength);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        case IdVolumeBrowse:
          // The picker opens on the current name with a filter made from its file-name part. A
          // chosen file is written into the caller's buffer at once, so it stays there even if the
          // user then cancels.
          if (OpenFileDialog(dialog, LoadTextWide(MsgNextVolume), name, PointToName(name)))
            SetDlgItemTextA(dialog, IdVolumeName, name);
          return TRUE;
      }
      break;
    }
  }
  return FALSE;
}

// ---- licence ----

INT_PTR CALLBACK LicenseProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "LICENSEDLG");
  switch (message) {
    case WM_INITDIALOG: {
      const LicensePage* page = reinterpret_cast<const LicensePage*>(lParam);
      if (page->Bitmap)
        SendDlgItemMessageA(dialog, IdLicenseBitmap, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(page->Bitmap));
      // The default edit limit is lifted to 64 KiB so a long licence is not cut, and the
      // background matches the dialog face.
      SendDlgItemMessageA(dialog, IdLicenseText, EM_EXLIMITTEXT, 0, 65536);
      SendDlgItemMessageA(dialog, IdLicenseText, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
      const char* text = page->Prepare(dialog);
      if (!text) {
        // A null text ends the dialog with 1 before it is shown, which RunLicenseDialog reports as
        // accepted.
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (page->Viewer) {
        // The viewer takes wide text, so the UTF-8 licence is converted into a heap copy that is
        // released once shown.
        WideChar* shown = Utf8ToWideCopy(text);
        if (shown) ShowViewerText(page->Viewer, GetDlgItem(dialog, IdLicenseText), shown);
        HeapRelease(shown);
      }
      // The plain-text path has put its own copy into the control by now.
      page->Shown();
      // The text keeps the focus for scrolling by keyboard, but not the
      // select-all the dialog gives an edit box it focuses: that comes after
      // this message, so the selection is collapsed after it.
      PostMessageA(GetDlgItem(dialog, IdLicenseText), EM_SETSEL, 0, 0);
      return TRUE;
    }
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

bool AskPasswordDialog(HWND owner, const char* name, char* out, size_t size) {
  // The request lives on this stack frame, which outlasts the modal dialog that reads it.
  PasswordRequest request = {name, out, size};
  return DialogBoxParamW(Module(), L"GETPASSWORD1", owner, PasswordProc, reinterpret_cast<LPARAM>(&request)) != 0;
}

ReplaceChoice AskReplaceDialog(HWND owner, const char* name, uint32_t newSize, uint32_t newDosTime) {
  ReplaceRequest request = {name, newSize, newDosTime};
  INT_PTR choice =
      DialogBoxParamW(Module(), L"REPLACEFILEDLG", owner, ReplaceProc, reinterpret_cast<LPARAM>(&request));
  // -1 when the dialog could not be made.
  if (choice < static_cast<INT_PTR>(ReplaceChoice::Yes) || choice > static_cast<INT_PTR>(ReplaceChoice::NoToAll))
    return ReplaceChoice::None;
  // The range check above has already turned 0 and -1 into None, so only a button's value gets
  // here.
  return static_cast<ReplaceChoice>(choice);
}

bool AskRenameDialog(HWND owner, char* name) {
  // Comparing with 1 makes both Cancel (0) and a failed dialog (-1) come out false.
  return DialogBoxParamW(Module(), L"RENAMEDLG", owner, RenameProc, reinterpret_cast<LPARAM>(name)) == 1;
}

bool AskNextVolumeDialog(HWND owner, char* name) {
  return DialogBoxParamW(Module(), L"ASKNEXTVOL", owner, NextVolumeProc, reinterpret_cast<LPARAM>(name)) == 1;
}

bool RunLicenseDialog(HWND owner, const LicensePage& page) {
  return DialogBoxParamW(Module(), L"LICENSEDLG", owner, LicenseProc, reinterpret_cast<LPARAM>(&page)) != 0;
}

bool BrowseForFolder(HWND owner, const WideChar* title, char* out) {
  IMalloc* shellMalloc = nullptr;
  // The folder's item list is allocated by the shell and must be freed through its allocator, so
  // the allocator is obtained before anything else.
  if (FAILED(SHGetMalloc(&shellMalloc))) return false;
  WideChar display[MAX_PATH], path[MAX_PATH];
  BROWSEINFOW info;
  memset(&info, 0, sizeof info);
  info.hwndOwner = owner;
  info.pszDisplayName = ToWin(display);
  info.lpszTitle = ToWin(title);
  // Only file-system folders can be chosen, so SHGetPathFromIDListW always has a path to give.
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
  // The filter is pairs of display text and pattern, each NUL-terminated, with one extra NUL at
  // the end. A text is skipped if it would not leave room for that final NUL, since len+1 units
  // plus 1 must fit in 512.
  auto add = [&](const WideChar* text) {
    size_t len = WideLength(text);
    if (n + len + 2 > 512) return;
    memcpy(filter + n, text, (len + 1) * sizeof(WideChar));
    n += len + 1;
  };
  WideChar name[MaxNameLength];
  if (filterName) {
    CharToWide(filterName, name, MaxNameLength);
    // The volume's own name serves as both the label and the pattern of the first pair, e.g.
    // "a.part2.rar" twice, followed by "All files" and "*".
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
  // Only a bare file name with no folder part starts the picker in the current directory; a name
  // with a folder lets the picker start from that folder.
  if (PointToName(path) == path && GetCurrentDirectoryW(MaxNameLength, ToWin(folder))) ofn.lpstrInitialDir = ToWin(folder);
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  bool chosen = GetOpenFileNameW(&ofn) != FALSE;
  // A starting name the picker rejects makes it fail at once; one retry with an empty name still
  // lets the user choose.
  if (!chosen && CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
    file[0] = 0;
    chosen = GetOpenFileNameW(&ofn) != FALSE;
  }
  // The volume is opened by its ANSI name; one that has none is not taken.
  return chosen && WideToCharExact(file, path, MaxNameLength);
}

void FormatNumber(int32_t value, char* out) {
  // The separator is read from the locale once and kept; only its first character is used, and the
  // fourth byte of the static array keeps it terminated.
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
  // Groups of three with no decimals: 1234567 with a "," separator becomes "1,234,567". The plain
  // digits are the fallback when the call fails or gives nothing.
  format.Grouping = 3;
  format.lpDecimalSep = const_cast<char*>(".");
  format.lpThousandSep = separator;
  format.NegativeOrder = 0;
  // Some systems give an empty text for 0 without a leading zero.
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, out, 20) == 0 || out[0] == 0)
    StrCopyBounded(out, digits, 20);
}

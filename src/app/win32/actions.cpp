#include "app/win32/actions.h"

#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>
#include <shellapi.h>

#include <cstring>
#include <memory>

#include "app/action_plans.h"
#include "app/app_state.h"
#include "app/command_line.h"
#include "app/script_bounds.h"
#include "app/script_parser.h"
#include "app/win32/uninstall.h"
#include "core/error_state.h"
#include "core/frontend.h"
#include "core/messages.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/format_string.h"
#include "platform/paths.h"
#include "platform/containers.h"
#include "platform/system.h"
#include "ui/resource_ids.h"
#include "ui/win32/wide_text.h"

const char SavedPathKey[] = "Software\\Tovrel SFX";

namespace {

void StripTrailingBackslash(char* path) {
  size_t n = strlen(path);
  if (n > 3 && *PointToLastChar(path) == '\\') path[n - 1] = 0;
}

bool SameFolder(const char* a, const char* b) {
  char fullA[MaxNameLength], fullB[MaxNameLength];
  ToFullPath(a, fullA);
  ToFullPath(b, fullB);
  StripTrailingBackslash(fullA);
  StripTrailingBackslash(fullB);
  return CompareNoCase(fullA, fullB) == 0;
}

// Picks the first free "QelSFX<n>" in the temporary folder and creates it in
// the same step, so that nobody else can have made or filled it beforehand: a
// name that exists, or appears between the look and the creation, is passed.
void CreateTempFolder() {
  char base[MaxNameLength];
  if (!GetTempFolder(base, sizeof base)) base[0] = 0;
  const char* separator = base[0] && *PointToLastChar(base) == '\\' ? "" : "\\";
  char name[MaxNameLength];
  for (int i = 0; i < 1000000; i++) {
    FormatString(name, sizeof name, "%s%sQelSFX%d", base, separator, i);
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) continue;
    if (CreateDirectoryA(name, nullptr)) break;
    if (GetLastError() == ERROR_ALREADY_EXISTS || GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) continue;
    // The temporary folder itself is unusable: the name is still shown, and
    // the Install handler reports that the destination cannot be entered.
    break;
  }
  StrCopyBounded(App.TempFolder, name, sizeof App.TempFolder);
}

bool ShellFolderPath(int folderId, WideChar* path) {
  path[0] = 0;
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, folderId, &list)) || !list) return false;
  // The wide form: a profile whose name the ANSI code page cannot spell
  // would otherwise come back with substitutes in it.
  BOOL ok = SHGetPathFromIDListW(list, reinterpret_cast<wchar_t*>(path));
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
    allocator->Free(list);
    allocator->Release();
  }
  return ok && path[0];
}

bool AppendWide(WideChar* dest, size_t size, const WideChar* text) {
  size_t n = WideLength(dest), add = WideLength(text);
  if (n + add >= size) return false;
  memcpy(dest + n, text, (add + 1) * sizeof(WideChar));
  return true;
}

void LogLine(int message, const char* argument) { LogMessageLine(false, message, argument); }

}  // namespace

// Deletes the link or junction at `name` itself. Only through a handle that
// the system opened on the link (it reports the reparse point): a system
// that hands over the target instead (Wine does, for every call) is given
// nothing to delete, and the link stays.
bool RemoveLinkItself(const WideChar* name) {
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(name), DELETE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool removed = false;
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // NtSetInformationFile(FileDispositionInformation): the one way to mark
    // an open handle for deletion that every NT system has.
    using SetInformation = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, int);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto set = reinterpret_cast<SetInformation>(
        reinterpret_cast<void (*)()>(ntdll ? GetProcAddress(ntdll, "NtSetInformationFile") : nullptr));
    void* status[2] = {nullptr, nullptr};
    BOOLEAN remove = TRUE;
    removed = set && set(h, status, &remove, sizeof remove, 13) >= 0;
  }
  CloseHandle(h);
  return removed;
}

namespace {
// One level of a folder being emptied; on the heap, since a tree can be
// hundreds of levels deep.
struct TreeLevel {
  DirScan Scan;
  FindData Entry;
  WideChar Name[MaxNameLength];
};

void DeleteContents(const WideChar* folder) {
  std::unique_ptr<TreeLevel> level(new TreeLevel);
  WideChar* name = level->Name;
  WideCopyBounded(name, folder, MaxNameLength);
  static const WideChar All[] = {'\\', '*', 0};
  if (!AppendWide(name, MaxNameLength, *PointToName(name) ? All : All + 1)) return;
  level->Scan.SetMaskWide(name);
  FindData& entry = level->Entry;
  while (level->Scan.Next(&entry)) {
    if (entry.WideName[0])
      WideCopyBounded(name, entry.WideName, MaxNameLength);
    else
      CharToWide(entry.Name, name, MaxNameLength);
    // A name that filled the buffer may have lost its end and be another's.
    if (WideLength(name) >= MaxNameLength - 1) continue;
    const wchar_t* w = reinterpret_cast<const wchar_t*>(name);
    // A link or junction is taken away itself; what it leads to, inside the
    // folder or anywhere else, is never entered.
    if (IsLinkName(nullptr, name)) {
      RemoveLinkItself(name);
      continue;
    }
    SetFileAttributesW(w, FILE_ATTRIBUTE_NORMAL);
    if (entry.IsDir) {
      DeleteContents(name);
      RemoveDirectoryW(w);
    } else {
      DeleteFileW(w);
    }
  }
}

bool Contains(const char* text, size_t size, const char* word) {
  size_t n = strlen(word);
  for (size_t i = 0; i + n <= size; i++)
    if (memcmp(text + i, word, n) == 0) return true;
  return false;
}

bool ProcessElevated() {
  if (NtMajorVersion() < 6) return true;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation;
  DWORD size = 0;
  bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                  elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

// An installer built to need administrator rights installs for every user of
// the machine; one built for the highest rights available does when it got
// them. The level is the one qelpack wrote into this program's own manifest:
// it is what the author asked for, where the token alone would also turn an
// ordinary installer started from an administrator's console into an
// all-users one.
}  // namespace

bool ForAllUsers() {
  static int known = -1;
  if (known >= 0) return known != 0;
  known = 0;
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(IdManifest), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  size_t size = found ? SizeofResource(nullptr, found) : 0;
  if (!text) return false;
  if (Contains(text, size, "level=\"requireAdministrator\""))
    known = 1;
  else if (Contains(text, size, "level=\"highestAvailable\""))
    known = ProcessElevated() ? 1 : 0;
  return known != 0;
}

namespace {
// The all-users counterpart of a user's shell folder, for the four a Shortcut
// can name.
int AllUsersFolder(int folderId) {
  switch (folderId) {
    case CSIDL_DESKTOPDIRECTORY: return CSIDL_COMMON_DESKTOPDIRECTORY;
    case CSIDL_PROGRAMS: return CSIDL_COMMON_PROGRAMS;
    case CSIDL_STARTMENU: return CSIDL_COMMON_STARTMENU;
    case CSIDL_STARTUP: return CSIDL_COMMON_STARTUP;
  }
  return folderId;
}

}  // namespace

bool ShortcutFolderPath(int folderId, WideChar* path, bool allUsers) {
  if (allUsers && ShellFolderPath(AllUsersFolder(folderId), path)) return true;
  return ShellFolderPath(folderId, path);
}


namespace {
// An installer whose Setup never ran has not installed anything: that is an
// error line and an exit code, not a quiet success.
void ReportProgramNotStarted(const char* name) {
  App.ProgramStartFailed = true;
  ReportMessage(nullptr, MsgCannotOpen, name);
}
}  // namespace

void RunProgram(HWND window, char* command, bool isPresetup) {
  ProgramRun run;
  if (!PlanProgramRun(command, isPresetup, App.TempModeOn, App.SwitchTail, &run)) {
    ReportProgramNotStarted(command);
    return;
  }
  SHELLEXECUTEINFOA info;
  ZeroMemory(&info, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = run.Verb;
  info.lpFile = run.File;
  info.lpParameters = run.Parameters;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) {
    // The second try may show the system's own message; under /quiet it may not.
    if (!App.QuietRun) info.fMask &= ~SEE_MASK_FLAG_NO_UI;
    info.lpFile = run.RetryFile;
    if (!ShellExecuteExA(&info)) {
      ReportProgramNotStarted(run.RetryFile);
      return;
    }
  }
  if (run.Wait && info.hProcess) {
    bool hidden = false;
    if (window && IsWindowVisible(window)) {
      ShowWindow(window, SW_HIDE);
      hidden = true;
    }
    WaitForInputIdle(info.hProcess, 2000);
    while (WaitForSingleObject(info.hProcess, 100) == WAIT_TIMEOUT) {
      // The window is hidden meanwhile: its input is not wanted.
      MSG message;
      PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
    }
    if (hidden) ShowWindow(window, SW_SHOWNORMAL);
  }
  if (info.hProcess) CloseHandle(info.hProcess);
  if (run.SleepMs) Sleep(run.SleepMs);
}

void StartTempMode(HWND window, const char* value, const char* firstArgument, const char* secondArgument) {
  if (!App.TempFolder[0]) CreateTempFolder();
  if (window) SetDlgItemTextA(window, IdDestination, App.TempFolder);
  if (!value[0] || App.SilentFromCommandLine) return;
  char question[ScriptLineSize], title[ScriptLineSize];
  SplitTempQuestion(value, firstArgument, secondArgument, question, title, sizeof question);
  UnescapeQuestion(question);
  question[2048] = 0;
  // Both come from the comment as written (UTF-8).
  WideChar* wideQuestion = Utf8ToWideCopy(question);
  WideChar* wideTitle = Utf8ToWideCopy(title);
  const int answer = wideQuestion && wideTitle
                         ? MessageBoxW(window, ToWin(wideQuestion), ToWin(wideTitle), MB_YESNO | MB_ICONQUESTION)
                         : IDNO;
  HeapRelease(wideQuestion);
  HeapRelease(wideTitle);
  if (answer == IDYES) return;
  App.TempQuestionDeclined = true;
  RunState = CancelRequested;
  if (window) EndDialog(window, 1);
}

void RemoveTempFolder() {
  char current[MaxNameLength];
  if (!GetCurrentDirectoryA(sizeof current, current)) current[0] = 0;
  WideChar wideCurrent[MaxNameLength];
  if (!GetCurrentDirectoryW(MaxNameLength, reinterpret_cast<wchar_t*>(wideCurrent))) wideCurrent[0] = 0;
  if (!App.TempFolder[0]) return;
  // Only the folder made by this run, and only once extraction entered it:
  // a start folder that merely happens to be called QelSFX... is left alone.
  if (!App.TempQuestionDeclined && current[0] && SameFolder(current, App.TempFolder)) {
    SetCurrentDirectoryA("..");
    DeleteTree(current, wideCurrent);
  } else {
    // Never extracted into: nothing but the empty folder itself is ours.
    RemoveDirectoryA(App.TempFolder);
  }
  App.TempFolder[0] = 0;
}

void MakeShortcut(const char (*arguments)[4096]) {
  char target[MaxNameLength], parameters[MaxNameLength], fullTarget[MaxNameLength];
  if (!arguments[1][0] || !SplitShortcutTarget(arguments[1], target, parameters)) return;
  ToFullPath(target, fullTarget);
  const char* nameSource = arguments[4][0] ? arguments[4] : arguments[1];
  // The folder and the name are the system's own names below the location:
  // checked, and used, in the wide form the system is given. One that does
  // not fit is not made at all, rather than made under a cut name.
  WideChar subfolder[MaxNameLength], nameText[MaxNameLength];
  if (!CharToWide(arguments[2], subfolder, MaxNameLength) || !CharToWide(nameSource, nameText, MaxNameLength)) return;
  const WideChar* name = PointToName(nameText);
  if (!name[0]) return;
  if (!StaysBelow(subfolder) || !IsPlainLinkName(name)) {
    LogLine(MsgShortcutOutsideLocation, nameSource);
    return;
  }
  WideChar folder[MaxNameLength], link[MaxNameLength];
  if (!ShortcutFolderPath(ShortcutLocation(arguments[0]), folder, ForAllUsers())) return;
  size_t locationLength = WideLength(folder);
  static const WideChar Backslash[] = {'\\', 0};
  static const WideChar LinkExt[] = {'.', 'l', 'n', 'k', 0};
  if (!AppendWide(folder, MaxNameLength, Backslash)) return;
  if (subfolder[0] && (!AppendWide(folder, MaxNameLength, subfolder) || !AppendWide(folder, MaxNameLength, Backslash)))
    return;
  WideCopyBounded(link, folder, MaxNameLength);
  const WideChar* ext = GetExt(name);
  if (!AppendWide(link, MaxNameLength, name) ||
      !((ext && CompareNoCaseWide(ext, LinkExt) == 0) || AppendWide(link, MaxNameLength, LinkExt)))
    return;
  // A link or junction already standing on the way (or at the link's own
  // name) would carry the shortcut somewhere else.
  if (HasLinkBelow(link, locationLength)) {
    LogLine(MsgShortcutOutsideLocation, nameSource);
    return;
  }

  CreatePath(nullptr, link, true);
  if (CreateShortcut(fullTarget, link, arguments[3][0] ? arguments[3] : nullptr, parameters[0] ? parameters : nullptr,
                     arguments[5][0] ? arguments[5] : nullptr))
    NoteShortcut(ShortcutLocation(arguments[0]), link + locationLength + 1);
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, folder, nullptr);
}

bool CreateShortcut(const char* target, const WideChar* linkPath, const char* description, const char* parameters,
                    const char* icon) {
  HRESULT ole = OleInitialize(nullptr);
  IShellLinkA* link = nullptr;
  bool saved = false;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link))) &&
      link) {
    link->SetPath(target);
    link->SetDescription(description ? description : "");
    if (icon) link->SetIconLocation(icon, 0);
    if (parameters) link->SetArguments(parameters);
    char folder[MaxNameLength];
    StrCopyBounded(folder, target, sizeof folder);
    RemoveNameFromPath(folder);
    if (folder[0]) link->SetWorkingDirectory(folder);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) && file) {
      saved = SUCCEEDED(file->Save(reinterpret_cast<const wchar_t*>(linkPath), TRUE));
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(ole)) OleUninitialize();
  return saved;
}

void DeleteTree(const char* name, const WideChar* wideName) {
  if (NtMajorVersion() == 0) {
    // Without wide calls every name on disk is a narrow one, exactly as
    // the system gave it.
    char from[MaxNameLength + 1];
    ToFullPath(name, from);
    from[strlen(from) + 1] = 0;  // the list of names ends with an empty one
    SHFILEOPSTRUCTA operation;
    ZeroMemory(&operation, sizeof operation);
    operation.wFunc = FO_DELETE;
    operation.pFrom = from;
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    if (App.QuietRun) operation.fFlags |= FOF_NOERRORUI;
    SHFileOperationA(&operation);
    return;
  }
  WideChar folder[MaxNameLength];
  if (wideName && wideName[0])
    WideCopyBounded(folder, wideName, MaxNameLength);
  else if (!CharToWide(name, folder, MaxNameLength))
    return;
  if (IsLinkName(nullptr, folder)) {
    RemoveLinkItself(folder);
    return;
  }
  DeleteContents(folder);
  const wchar_t* w = reinterpret_cast<const wchar_t*>(folder);
  SetFileAttributesW(w, FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(w);
}

bool HasLinkBelow(const WideChar* path, size_t from) {
  WideChar prefix[MaxNameLength];
  size_t length = WideLength(path);
  if (length >= MaxNameLength || from > length) return true;
  memcpy(prefix, path, (length + 1) * sizeof(WideChar));
  for (size_t end = from + 1; end <= length; end++) {
    if (end < length && !IsPathSeparator(path[end])) continue;
    if (IsPathSeparator(path[end - 1])) continue;
    prefix[end] = 0;
    bool link = IsLinkName(nullptr, prefix);
    prefix[end] = path[end];
    if (link) return true;
  }
  return false;
}

bool ReadRegistryText(HKEY root, const char* keyName, const char* name, char* out) {
  HKEY key;
  if (RegOpenKeyExA(root, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD size = MaxNameLength - 1, type = 0;
  bool ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) == ERROR_SUCCESS &&
            type == REG_SZ;
  RegCloseKey(key);
  // A value stored without its terminator is cut, never left open.
  if (ok) out[size < MaxNameLength ? size : MaxNameLength - 1] = 0;
  return ok;
}

void LoadSavedDestination(char* path) {
  if (!App.SavePathOn) return;
  char name[MaxNameLength], saved[MaxNameLength];
  MakeSavedValueName(path, name, sizeof name);
  if (ForAllUsers() && ReadRegistryText(HKEY_LOCAL_MACHINE, SavedPathKey, name, saved) && saved[0]) {
    StrCopyBounded(path, saved, MaxNameLength);
    return;
  }
  if (ReadRegistryText(HKEY_CURRENT_USER, SavedPathKey, name, saved) && saved[0]) StrCopyBounded(path, saved, MaxNameLength);
}

namespace {
bool SaveRegistryText(HKEY root, const char* keyName, const char* name, const char* text) {
  HKEY key;
  DWORD disposition;
  if (RegCreateKeyExA(root, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return false;
  bool saved = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              static_cast<DWORD>(strlen(text) + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return saved;
}
}  // namespace

void SaveDestination(const char* destination) {
  if (!App.SavePathOn || !App.DefaultDestination[0]) return;
  char name[MaxNameLength];
  MakeSavedValueName(App.DefaultDestination, name, sizeof name);
  // For all users where every user sees it; the user's own when the machine's
  // key cannot be written (no rights after all).
  if (!(ForAllUsers() && SaveRegistryText(HKEY_LOCAL_MACHINE, SavedPathKey, name, destination)))
    SaveRegistryText(HKEY_CURRENT_USER, SavedPathKey, name, destination);
  NoteSavedValue(name);
}

bool ProcessNotElevated() {
  // Before Vista there is no elevation to ask for: the question never applies.
  return NtMajorVersion() >= 6 && !ProcessElevated();
}

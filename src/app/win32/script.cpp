#include "app/win32/script.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/script_bounds.h"
#include "app/script_parser.h"
#include "app/win32/actions.h"
#include "app/win32/uninstall.h"
#include "core/error_state.h"
#include "core/frontend.h"
#include "core/messages.h"
#include "platform/charset.h"
#include "platform/containers.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/format_string.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "ui/resource_ids.h"
#include "ui/win32/wide_text.h"

namespace {

// The texts a line shows come from the comment as written (UTF-8), read
// line for line beside the ANSI one the commands act on: an ANSI character
// is at most three bytes of UTF-8, so the shown line never breaks earlier.
constexpr size_t ShownLineSize = ScriptLineSize * 3;

struct ScriptLine {
  char Name[ScriptLineSize];
  char Value[ScriptLineSize];
  char Arguments[ScriptArgumentCount][ScriptLineSize];
  char ShownName[ShownLineSize];
  char ShownValue[ShownLineSize];
  char ShownArguments[2][ShownLineSize];
};

void SetWindowTextUtf8(HWND window, const char* text) {
  WideChar* wide = Utf8ToWideCopy(text);
  if (wide) SetWindowTextW(window, ToWin(wide));
  HeapRelease(wide);
}

void SetDestination(HWND window, const char* value) {
  char programFiles[MaxNameLength];
  if (!ReadRegistryText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                        programFiles))
    programFiles[0] = 0;
  char result[MaxNameLength];
  if (!ComposeDestination(value, programFiles, result, sizeof result)) return;
  StrCopyBounded(App.DefaultDestination, result, sizeof App.DefaultDestination);
  LoadSavedDestination(result);
  if (!window) return;
  SetDlgItemTextA(window, IdDestination, result);
  SendDlgItemMessageA(window, IdDestination, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(App.DefaultDestination));
  if (CompareBytes(result, App.DefaultDestination) != 0)
    SendDlgItemMessageA(window, IdDestination, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(result));
}

const wchar_t* W(const WideChar* p) { return reinterpret_cast<const wchar_t*>(p); }
wchar_t* W(WideChar* p) { return reinterpret_cast<wchar_t*>(p); }

// The folders whose contents belong to the system or to the user: Delete
// never acts in one of them, nor in a folder that holds one. Gathered once;
// they do not move while the program runs.
struct ProtectedFolderSet {
  static constexpr int MaxFolders = 72;
  static constexpr int MaxIdentities = 320;
  int Count = 0;
  const WideChar* Names[MaxFolders];
  int IdentityCount = 0;
  // Every folder above as well: C:\Users holds every profile.
  FileIdentity Identities[MaxIdentities];
  size_t Used = 0;
  WideChar Text[MaxFolders * 160];

  void Add(const WideChar* name) {
    size_t length = WideLength(name);
    if (length < 3 || Count >= MaxFolders || Used + length + 1 > sizeof Text / sizeof Text[0]) return;
    WideChar* copy = Text + Used;
    memcpy(copy, name, (length + 1) * sizeof(WideChar));
    Used += length + 1;
    Names[Count++] = copy;
    WideChar folder[MaxNameLength];
    WideCopyBounded(folder, name, MaxNameLength);
    for (;;) {
      FileIdentity id;
      if (IdentityCount < MaxIdentities && GetFileIdentity(nullptr, folder, &id)) {
        bool known = false;
        for (int i = 0; i < IdentityCount && !known; i++) known = Identities[i] == id;
        if (!known) Identities[IdentityCount++] = id;
      }
      WideChar* last = PointToName(folder);
      if (last == folder || !*last) break;
      // "C:\x" goes up to "C:\" with its backslash: "C:" alone is a
      // current folder, not the root.
      last[0] = 0;
      if (last - folder > 3 && IsPathSeparator(last[-1]) && !IsRootFolder(folder)) last[-1] = 0;
    }
  }
};

// CSIDL ids: Windows, system, Program Files, Common Files (both kinds of
// each), the profile and its folders, the folders shared by all users.
const uint8_t ProtectedShellFolders[] = {
    0x24, 0x25, 0x29, 0x26, 0x2A, 0x2B, 0x2C, 0x14, 0x28, 0x10, 0x05, 0x0D, 0x27, 0x0E, 0x1A, 0x1C, 0x06, 0x0B,
    0x02, 0x07, 0x09, 0x08, 0x15, 0x13, 0x1B, 0x21, 0x20, 0x22, 0x30, 0x3B, 0x23, 0x19, 0x2E, 0x16, 0x17, 0x18,
    0x35, 0x36, 0x37, 0x2D, 0x2F,
};

// Known folders that have no CSIDL: Downloads, Saved Games, Links, Contacts,
// Searches, 3D Objects, the per-user Programs, LocalLow, OneDrive, Public,
// Public Downloads and the folder of all profiles.
const GUID ProtectedKnownFolders[] = {
    {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}},
    {0x4C5C32FF, 0xBB9D, 0x43B0, {0xB5, 0xB4, 0x2D, 0x72, 0xE5, 0x4E, 0xAA, 0xA4}},
    {0xBFB9D5E0, 0xC6A9, 0x404C, {0xB2, 0xB2, 0xAE, 0x6D, 0xB6, 0xAF, 0x49, 0x68}},
    {0x56784854, 0xC6CB, 0x462B, {0x81, 0x69, 0x88, 0xE3, 0x50, 0xAC, 0xB8, 0x82}},
    {0x7D1D3A04, 0xDEBB, 0x4115, {0x95, 0xCF, 0x2F, 0x29, 0xDA, 0x29, 0x20, 0xDA}},
    {0x31C0DD25, 0x9439, 0x4F12, {0xBF, 0x41, 0x7F, 0xF4, 0xED, 0xA3, 0x87, 0x22}},
    {0x5CD7AEE2, 0x2219, 0x4A67, {0xB8, 0x5D, 0x6C, 0x9C, 0xE1, 0x56, 0x60, 0xCB}},
    {0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}},
    {0xA52BBA46, 0xE9E1, 0x435F, {0xB3, 0xD9, 0x28, 0xDA, 0xA6, 0x48, 0xC0, 0xF6}},
    {0xDFDF76A2, 0xC82A, 0x4D63, {0x90, 0x6A, 0x56, 0x44, 0xAC, 0x45, 0x73, 0x85}},
    {0x3D644C9B, 0x1FB8, 0x4F30, {0x9B, 0x45, 0xF6, 0x70, 0x23, 0x5F, 0x79, 0xC0}},
    {0x0762D272, 0xC50A, 0x4BB0, {0xA3, 0x82, 0x69, 0x7D, 0xCD, 0x72, 0x9B, 0x80}},
};

const ProtectedFolderSet& ProtectedFolders() {
  static ProtectedFolderSet* set = nullptr;
  if (set) return *set;
  set = new ProtectedFolderSet;
  WideChar path[MaxNameLength];
  for (uint8_t id : ProtectedShellFolders)
    if (SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, W(path)) == S_OK) set->Add(path);
  // Older systems lack the call: the folders above then stand alone.
  using KnownFolderPath = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
  HMODULE shell = GetModuleHandleA("shell32.dll");
  auto known = reinterpret_cast<KnownFolderPath>(
      reinterpret_cast<void (*)()>(shell ? GetProcAddress(shell, "SHGetKnownFolderPath") : nullptr));
  for (const GUID& id : ProtectedKnownFolders) {
    PWSTR found = nullptr;
    if (known && known(id, 0, nullptr, &found) == S_OK && found) set->Add(reinterpret_cast<const WideChar*>(found));
    if (found) CoTaskMemFree(found);
  }
  UINT n = GetWindowsDirectoryW(W(path), MaxNameLength - 12);
  if (n > 0 && n < MaxNameLength - 12) {
    set->Add(path);
    // What a 32-bit program sees of the 64-bit system folder.
    static const wchar_t Sysnative[] = L"\\Sysnative";
    lstrcatW(W(path), path[n - 1] == '\\' ? Sysnative + 1 : Sysnative);
    set->Add(path);
  }
  if (GetSystemDirectoryW(W(path), MaxNameLength) - 1u < MaxNameLength - 1u) set->Add(path);
  if (GetSystemWow64DirectoryW(W(path), MaxNameLength) - 1u < MaxNameLength - 1u) set->Add(path);
  // The 64-bit Program Files, which a 32-bit program is told is elsewhere.
  static const wchar_t* const Variables[] = {L"ProgramW6432", L"CommonProgramW6432"};
  for (const wchar_t* variable : Variables)
    if (GetEnvironmentVariableW(variable, W(path), MaxNameLength) - 1u < MaxNameLength - 1u) set->Add(path);
  return *set;
}

// The destination's name once links, junctions and short names are
// resolved; false where the system cannot tell.
bool FinalName(const WideChar* folder, WideChar* out) {
  using FinalPathName = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto finalPath = reinterpret_cast<FinalPathName>(
      reinterpret_cast<void (*)()>(kernel ? GetProcAddress(kernel, "GetFinalPathNameByHandleW") : nullptr));
  if (!finalPath) return false;
  HANDLE h = CreateFileW(W(folder), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = finalPath(h, W(out), MaxNameLength, 0);
  CloseHandle(h);
  return n > 0 && n < MaxNameLength;
}

DeleteRefusal CheckDestination(const WideChar* destination, const WideChar* value) {
  const ProtectedFolderSet& set = ProtectedFolders();
  DeleteRefusal refusal = CheckDelete(destination, value, set.Names, static_cast<size_t>(set.Count));
  if (refusal != DeleteRefusal::None) return refusal;
  // The same folders reached under other names: a short name, a junction
  // such as "My Documents", a drive letter made with subst, a share of a
  // local disk.
  WideChar final[MaxNameLength];
  if (FinalName(destination, final)) {
    refusal = CheckDelete(final, value, set.Names, static_cast<size_t>(set.Count));
    if (refusal != DeleteRefusal::None) return refusal;
  }
  FileIdentity id;
  if (GetFileIdentity(nullptr, destination, &id))
    for (int i = 0; i < set.IdentityCount; i++)
      if (set.Identities[i] == id) return DeleteRefusal::ProtectedFolder;
  return DeleteRefusal::None;
}

void LogDeleteRefusal(const char* value, DeleteRefusal refusal) {
  int message = refusal == DeleteRefusal::RootFolder        ? MsgDeleteInRoot
                : refusal == DeleteRefusal::ProtectedFolder ? MsgDeleteInProtectedFolder
                                                            : MsgDeleteLeavesDestination;
  LogMessageLine(false, message, value);
}

// An entry that cannot be deleted now (in use) is moved aside and removed at
// the next start of the system.
void RenameForLaterRemoval(const char* name, const WideChar* wideName) {
  if (UseWideName(wideName)) {
    size_t length = WideLength(wideName);
    WideChar moved[MaxNameLength];
    for (int i = 0; i < 100000; i++) {
      char suffix[24];
      int n = FormatString(suffix, sizeof suffix, ".%d.tmp", i);
      if (length + static_cast<size_t>(n) >= MaxNameLength - 1) return;
      memcpy(moved, wideName, length * sizeof(WideChar));
      for (int k = 0; k <= n; k++) moved[length + static_cast<size_t>(k)] = static_cast<unsigned char>(suffix[k]);
      if (!NothingAtName(nullptr, moved)) continue;
      if (MoveFileW(W(wideName), W(moved))) MoveFileExW(W(moved), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      return;
    }
    return;
  }
  char moved[MaxNameLength];
  for (int i = 0; i < 100000; i++) {
    if (FormatString(moved, sizeof moved, "%s.%d.tmp", name, i) >= MaxNameLength - 1) return;
    if (GetFileAttributesA(moved) != INVALID_FILE_ATTRIBUTES) continue;
    if (MoveFileA(name, moved) && NtMajorVersion() != 0) MoveFileExA(moved, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return;
  }
}

// One match of a Delete mask. `wideName` (null on systems without wide
// calls) is the name the system listed; the narrow one may be a lossy
// conversion of it and is then never used.
void DeleteMatch(const char* name, const WideChar* wideName, bool isDir) {
  if (wideName && IsLinkName(name, wideName)) {
    // Taken away itself, or left: its target is no part of the destination,
    // and renaming a link may move what it leads to.
    RemoveLinkItself(wideName);
    return;
  }
  SetAttributesByName(name, wideName, 0);
  if (isDir && NtMajorVersion() != 4) DeleteTree(name, wideName);
  if (NothingAtName(name, wideName)) return;
  if (!DeleteByName(name, wideName)) RenameForLaterRemoval(name, wideName);
}

void DeleteInDestination(const char* value) {
  WideChar destination[MaxNameLength], wideValue[MaxNameLength];
  DWORD n = GetCurrentDirectoryW(MaxNameLength, W(destination));
  if (n == 0 || n >= MaxNameLength) {
    char narrow[MaxNameLength];
    if (!GetCurrentDir(narrow, sizeof narrow) || !CharToWide(narrow, destination, MaxNameLength)) return;
  }
  // An empty value would make the destination itself the mask.
  if (!CharToWide(value, wideValue, MaxNameLength) || !wideValue[0]) return;
  DeleteRefusal refusal = CheckDestination(destination, wideValue);
  if (refusal != DeleteRefusal::None) {
    LogDeleteRefusal(value, refusal);
    return;
  }
  // The mask is the destination, a backslash and the value: a value that is
  // absolute or climbs (refused above) cannot reach anything else.
  WideChar mask[MaxNameLength];
  WideCopyBounded(mask, destination, MaxNameLength);
  size_t base = WideLength(mask);
  if (base > 0 && !IsPathSeparator(mask[base - 1])) {
    mask[base] = '\\';
    mask[base + 1] = 0;
  }
  size_t length = WideLength(mask), add = WideLength(wideValue);
  if (length + add >= MaxNameLength) return;
  memcpy(mask + length, wideValue, (add + 1) * sizeof(WideChar));
  // A folder on the value's way that is a link or junction leads out.
  WideChar folder[MaxNameLength];
  GetFilePath(mask, folder);
  if (HasLinkBelow(folder, base)) {
    LogDeleteRefusal(value, DeleteRefusal::LeavesDestination);
    return;
  }

  DirScan scan;
  scan.SetMaskWide(mask);
  FindData entry;
  WideChar wideName[MaxNameLength];
  while (scan.Next(&entry)) {
    const WideChar* wide = nullptr;
    if (NtMajorVersion() != 0) {
      if (entry.WideName[0])
        WideCopyBounded(wideName, entry.WideName, MaxNameLength);
      else
        CharToWide(entry.Name, wideName, MaxNameLength);
      // A name that filled the buffer may have lost its end.
      if (WideLength(wideName) >= MaxNameLength - 1) continue;
      wide = wideName;
    }
    DeleteMatch(entry.Name, wide, entry.IsDir);
  }
}

void AddText(const char* value, bool hasValue, const char* blockStart) {
  if (!blockStart) return;
  if (hasValue) {
    AppendScriptText(value);
    return;
  }
  if (ScriptTextIsFull()) return;
  char* block = ReadTextBlock(blockStart);
  AppendScriptText(block);
  free(block);
}
}  // namespace

void RunScript(HWND window, const char* text, ScriptPhase phase) {
  if (!text) return;
  // Eight line buffers, 32 KB: kept off the stack of the dialog procedures
  // that call this.
  ScriptLine* line = static_cast<ScriptLine*>(malloc(sizeof(ScriptLine)));
  if (!line) {
    ReportMemoryError();
    return;
  }
  const char* position = text;
  // Without its UTF-8 twin (memory ran short) the ANSI comment shows itself.
  const char* shownPosition = text == App.CommentText && App.CommentShown ? App.CommentShown : text;
  // Only the last License of a phase decides the text (a later one replaces
  // an earlier one), so only its block is read, once the phase is through:
  // a script of many License lines would otherwise read up to 64 KB again
  // for each of them.
  const char* licenceBlock = nullptr;
  for (;;) {
    bool truncated, hasValue;
    const char* next = ReadScriptLine(position, line->Name, line->Value, ScriptLineSize, &truncated, &hasValue);
    if (!next) break;
    const char* argument = line->Value;
    for (int i = 0; i < ScriptArgumentCount; i++) argument = NextArgument(argument, line->Arguments[i]);
    const char* shownNext = nullptr;
    const char* shown = line->Value;
    if (shownPosition && shownPosition != position) {
      bool shownTruncated, shownHasValue;
      shownNext = ReadScriptLine(shownPosition, line->ShownName, line->ShownValue, ShownLineSize, &shownTruncated,
                                 &shownHasValue);
      if (shownNext) {
        shown = line->ShownValue;
        const char* shownArgument = NextArgument(shown, line->ShownArguments[0], ShownLineSize);
        NextArgument(shownArgument, line->ShownArguments[1], ShownLineSize);
      }
    } else if (shownPosition) {
      shownNext = next;
      StrCopyBounded(line->ShownArguments[0], line->Arguments[0], ShownLineSize);
      StrCopyBounded(line->ShownArguments[1], line->Arguments[1], ShownLineSize);
    }
    int command = FindScriptCommand(line->Name);
    if (command != NoCommand && CommandActsInPhase(command, phase)) {
      // A chain of tests rather than a switch: no jump table to relocate.
      char* value = line->Value;
      if (command == CommandDelete) {
        DeleteInDestination(value);
      } else if (command == CommandText) {
        AddText(shown, hasValue, shownNext);
      } else if (command == CommandTitle) {
        if (window) SetWindowTextUtf8(window, shown);
      } else if (command == CommandPath) {
        SetDestination(window, value);
      } else if (command == CommandSilent) {
        App.SilentMode = SilentModeFromValue(App.SilentMode, value);
      } else if (command == CommandOverwrite) {
        ApplyOverwriteValue(value, &App.ReplaceAll, &App.SkipAll);
      } else if (command == CommandSetup || command == CommandPresetup) {
        RunProgram(window, value, command == CommandPresetup);
      } else if (command == CommandTempMode) {
        if (phase == ScriptPhase::CommentRead) {
          if (App.SilentMode == 0) App.SilentMode = 2;
          App.TempModeOn = true;
        } else {
          StartTempMode(window, shown, line->ShownArguments[0], line->ShownArguments[1]);
        }
      } else if (command == CommandLicense) {
        if (shown[0] && window) SetWindowTextUtf8(window, shown);
        licenceBlock = shownNext;
      } else if (command == CommandShortcut) {
        MakeShortcut(line->Arguments);
      } else if (command == CommandSavePath) {
        App.SavePathOn = true;
      } else if (command == CommandUninstall) {
        NoteUninstallValue(value);
      }
    }
    position = next;
    shownPosition = shownNext;
  }
  free(line);
  if (licenceBlock) {
    free(App.LicenseText);
    App.LicenseText = ReadTextBlock(licenceBlock);
  }
}

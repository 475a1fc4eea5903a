#include "app/win32/script.h"

#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/script_parser.h"
#include "app/win32/actions.h"
#include "core/error_state.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/format_string.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace {
constexpr int DestinationControl = 101;

struct ScriptLine {
  char Name[ScriptLineSize];
  char Value[ScriptLineSize];
  char Arguments[ScriptArgumentCount][ScriptLineSize];
};

void ProgramFilesFolder(char* out, DWORD size) {
  out[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return;
  DWORD type = 0, length = size - 1;
  if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(out), &length) ==
          ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ))
    out[length < size ? length : size - 1] = 0;
  else
    out[0] = 0;
  RegCloseKey(key);
}

void SetDestination(HWND window, const char* value) {
  char programFiles[MaxNameLength];
  ProgramFilesFolder(programFiles, sizeof programFiles);
  char result[MaxNameLength];
  if (!ComposeDestination(value, programFiles, result, sizeof result)) return;
  StrCopyBounded(DefaultDestination, result, sizeof DefaultDestination);
  LoadSavedDestination(result);
  if (!window) return;
  SetDlgItemTextA(window, DestinationControl, result);
  SendDlgItemMessageA(window, DestinationControl, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(DefaultDestination));
  if (CompareBytes(result, DefaultDestination) != 0)
    SendDlgItemMessageA(window, DestinationControl, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(result));
}

void RemoveFolderTree(const FindData& entry) {
  if (entry.WideName[0] && NtMajorVersion() != 0) {
    WCHAR from[MaxNameLength + 1];
    WideCopyBounded(reinterpret_cast<WideChar*>(from), entry.WideName, MaxNameLength);
    from[WideLength(reinterpret_cast<WideChar*>(from)) + 1] = 0;
    SHFILEOPSTRUCTW operation;
    ZeroMemory(&operation, sizeof operation);
    operation.wFunc = FO_DELETE;
    operation.pFrom = from;
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    SHFileOperationW(&operation);
    return;
  }
  char from[MaxNameLength + 1];
  StrCopyBounded(from, entry.Name, MaxNameLength);
  from[strlen(from) + 1] = 0;
  SHFILEOPSTRUCTA operation;
  ZeroMemory(&operation, sizeof operation);
  operation.wFunc = FO_DELETE;
  operation.pFrom = from;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  SHFileOperationA(&operation);
}

// An entry that cannot be deleted now (in use) is moved aside and removed at
// the next start of the system.
void RenameForLaterRemoval(const char* name) {
  char moved[MaxNameLength];
  for (int i = 0; i < 100000; i++) {
    if (FormatString(moved, sizeof moved, "%s.%d.tmp", name, i) >= MaxNameLength - 1) return;
    if (GetFileAttributesA(moved) != INVALID_FILE_ATTRIBUTES) continue;
    if (MoveFileA(name, moved) && NtMajorVersion() != 0) MoveFileExA(moved, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return;
  }
}

void DeleteInDestination(const char* value) {
  char current[MaxNameLength];
  if (!GetCurrentDir(current, sizeof current)) return;
  // The value names things in the destination: a parent reference could
  // reach anything on the drive.
  if (!IsSafeDeleteValue(value)) return;
  // A mask in the root of a drive or share would sweep the whole drive's top
  // level: nothing is deleted there at all.
  bool wildcard = IsWildcard(value);
  if (wildcard && IsRootFolder(current)) return;
  char mask[MaxNameLength];
  if (FormatString(mask, sizeof mask, "%s%s%s", current, *PointToLastChar(current) == '\\' ? "" : "\\", value) >=
      MaxNameLength - 1)
    return;
  char full[MaxNameLength], inside[MaxNameLength];
  ToFullPath(mask, full);
  FormatString(inside, sizeof inside, "%s%s", current, *PointToLastChar(current) == '\\' ? "" : "\\");
  int insideLength = static_cast<int>(strlen(inside));
  if (static_cast<int>(strlen(full)) <= insideLength || CompareNoCaseN(full, inside, insideLength) != 0) return;

  DirScan scan;
  scan.SetMask(mask);
  FindData entry;
  while (scan.Next(&entry)) {
    const WideChar* wide = entry.WideName[0] ? entry.WideName : nullptr;
    SetAttributesByName(entry.Name, wide, 0);
    if (entry.IsDir && NtMajorVersion() != 4) RemoveFolderTree(entry);
    if (GetAttributes(entry.Name, wide) == InvalidFileAttributes) continue;
    if (!DeleteByName(entry.Name, wide)) RenameForLaterRemoval(entry.Name);
  }
}

void AddText(const char* value, bool hasValue, const char* blockStart) {
  if (hasValue) {
    AppendScriptText(value);
    return;
  }
  char* block = ReadTextBlock(blockStart);
  AppendScriptText(block);
  free(block);
}
}  // namespace

void RunScript(HWND window, const char* text, int phase) {
  if (!text) return;
  // Eight line buffers, 32 KB: kept off the stack of the dialog procedures
  // that call this.
  ScriptLine* line = static_cast<ScriptLine*>(malloc(sizeof(ScriptLine)));
  if (!line) {
    ReportMemoryError();
    return;
  }
  const char* position = text;
  for (;;) {
    bool truncated, hasValue;
    const char* next = ReadScriptLine(position, line->Name, line->Value, ScriptLineSize, &truncated, &hasValue);
    if (!next) break;
    const char* argument = line->Value;
    for (int i = 0; i < ScriptArgumentCount; i++) argument = NextArgument(argument, line->Arguments[i]);
    int command = FindScriptCommand(line->Name);
    if (command != NoCommand && CommandActsInPhase(command, phase)) {
      const char* value = line->Value;
      switch (command) {
        case CommandDelete: DeleteInDestination(value); break;
        case CommandText: AddText(value, hasValue, next); break;
        case CommandTitle:
          if (window) SetWindowTextA(window, value);
          break;
        case CommandPath: SetDestination(window, value); break;
        case CommandSilent: SilentMode = SilentModeFromValue(SilentMode, value); break;
        case CommandOverwrite: ApplyOverwriteValue(value, &ReplaceAll, &SkipAll); break;
        case CommandSetup: RunProgram(window, line->Value, false); break;
        case CommandTempMode:
          if (phase == 7) {
            if (SilentMode == 0) SilentMode = 2;
            TempModeOn = true;
          } else {
            StartTempMode(window, value, line->Arguments[0], line->Arguments[1]);
          }
          break;
        case CommandLicense:
          if (value[0] && window) SetWindowTextA(window, value);
          free(LicenseText);
          LicenseText = ReadTextBlock(next);
          break;
        case CommandPresetup: RunProgram(window, line->Value, true); break;
        case CommandShortcut: {
          const char* arguments[ScriptArgumentCount];
          for (int i = 0; i < ScriptArgumentCount; i++) arguments[i] = line->Arguments[i];
          MakeShortcut(arguments);
          break;
        }
        case CommandSavePath: SavePathOn = true; break;
        default: break;
      }
    }
    position = next;
  }
  free(line);
}

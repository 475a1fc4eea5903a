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

void SetDestination(HWND window, const char* value) {
  char programFiles[MaxNameLength];
  if (!ReadRegistryText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                        programFiles))
    programFiles[0] = 0;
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
  // The mask is the destination, a backslash and the value: a value that is
  // absolute or climbs with ".." (refused above) cannot reach anything else.
  char mask[MaxNameLength];
  StrCopyBounded(mask, current, sizeof mask);
  if (*PointToLastChar(mask) != '\\') strcat(mask, "\\");
  if (strlen(mask) + strlen(value) >= sizeof mask) return;
  strcat(mask, value);

  DirScan scan;
  scan.SetMask(mask);
  FindData entry;
  while (scan.Next(&entry)) {
    const WideChar* wide = entry.WideName[0] ? entry.WideName : nullptr;
    SetAttributesByName(entry.Name, wide, 0);
    if (entry.IsDir && NtMajorVersion() != 4) DeleteFolderTree(entry.Name);
    if (GetAttributes(entry.Name, wide) == InvalidFileAttributes) continue;
    if (!DeleteByName(entry.Name, wide)) RenameForLaterRemoval(entry.Name);
  }
}

void AddText(const char* value, bool hasValue, const char* blockStart) {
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
    int command = FindScriptCommand(line->Name);
    if (command != NoCommand && CommandActsInPhase(command, phase)) {
      // A chain of tests rather than a switch: no jump table to relocate.
      char* value = line->Value;
      if (command == CommandDelete) {
        DeleteInDestination(value);
      } else if (command == CommandText) {
        AddText(value, hasValue, next);
      } else if (command == CommandTitle) {
        if (window) SetWindowTextA(window, value);
      } else if (command == CommandPath) {
        SetDestination(window, value);
      } else if (command == CommandSilent) {
        SilentMode = SilentModeFromValue(SilentMode, value);
      } else if (command == CommandOverwrite) {
        ApplyOverwriteValue(value, &ReplaceAll, &SkipAll);
      } else if (command == CommandSetup || command == CommandPresetup) {
        RunProgram(window, value, command == CommandPresetup);
      } else if (command == CommandTempMode) {
        if (phase == 7) {
          if (SilentMode == 0) SilentMode = 2;
          TempModeOn = true;
        } else {
          StartTempMode(window, value, line->Arguments[0], line->Arguments[1]);
        }
      } else if (command == CommandLicense) {
        if (value[0] && window) SetWindowTextA(window, value);
        licenceBlock = next;
      } else if (command == CommandShortcut) {
        MakeShortcut(line->Arguments);
      } else if (command == CommandSavePath) {
        SavePathOn = true;
      }
    }
    position = next;
  }
  free(line);
  if (licenceBlock) {
    free(LicenseText);
    LicenseText = ReadTextBlock(licenceBlock);
  }
}

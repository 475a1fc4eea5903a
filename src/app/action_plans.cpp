#include "app/action_plans.h"

#include <cstring>

#include "app/script_parser.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace {
bool CopyFits(const char* begin, const char* end, char* out, size_t size) {
  size_t n = end ? static_cast<size_t>(end - begin) : strlen(begin);
  if (n >= size) return false;
  memcpy(out, begin, n);
  out[n] = 0;
  return true;
}

bool HasExtension(const char* file, const char* ext) {
  const char* own = GetExt(file);
  return own && CompareNoCase(own, ext) == 0;
}
}  // namespace

bool PlanProgramRun(char* command, bool isPresetup, bool tempMode, const char* switchTail, ProgramRun* run) {
  size_t length = strlen(command);
  if (length >= 1014) return false;
  if (switchTail[0]) {
    if (switchTail[0] != ' ') command[length++] = ' ';
    // The tail holds at most 1023 characters: the buffer has room for both.
    memcpy(command + length, switchTail, strlen(switchTail) + 1);
  }
  char* file = command[0] == '"' ? command + 1 : command;
  char* parameters = nullptr;
  for (char* p = command; *p; p++) {
    if (*p == '"') {
      char* close = strchr(p + 1, '"');
      if (!close) break;
      *close = ' ';
      p = close;
    }
    if (*p == ' ') {
      *p = 0;
      parameters = p + 1;
      break;
    }
    // "setup.exe/x": the switch is passed as the parameters, but the file
    // name keeps it, so that a path written with slashes stays whole.
    if (p[1] == '/') {
      parameters = p + 1;
      break;
    }
  }
  run->Parameters = parameters;
  run->Verb = HasExtension(file, ".inf") ? "Install" : nullptr;
  run->RetryFile = command;
  if (FileExists(file)) {
    ToFullPath(file, run->FullPath);
    run->File = run->FullPath;
  } else if (isPresetup) {
    char withExe[MaxNameLength];
    size_t n = strlen(file);
    if (n + 4 >= sizeof withExe) return false;
    memcpy(withExe, file, n);
    memcpy(withExe + n, ".exe", 5);
    if (!FileExists(withExe)) return false;
    ToFullPath(withExe, run->FullPath);
    run->File = run->FullPath;
  } else {
    run->File = file;
  }
  run->Wait = tempMode || isPresetup;
  if (GetExt(run->File) && !HasExtension(run->File, ".exe"))
    run->SleepMs = 0;
  else
    run->SleepMs = isPresetup ? 200 : tempMode ? 7000 : 1000;
  return true;
}

bool SplitShortcutTarget(const char* text, char* target, char* parameters) {
  target[0] = 0;
  parameters[0] = 0;
  if (text[0] == '"') {
    const char* close = FindNameChar(text + 1, '"');
    if (!close) return CopyFits(text + 1, nullptr, target, MaxNameLength);
    return CopyFits(text + 1, close, target, MaxNameLength) && CopyFits(close + 1, nullptr, parameters, MaxNameLength);
  }
  if (FileExists(text)) return CopyFits(text, nullptr, target, MaxNameLength);
  char prefix[ScriptLineSize];
  const char* cut = nullptr;
  const char* rest = nullptr;
  for (const char* p = text; *p; p = NextChar(p)) {
    if (*p != ' ' && *p != '/') continue;
    if (!CopyFits(text, p, prefix, sizeof prefix) || !FileExists(prefix)) continue;
    cut = p;
    rest = p;
    if (*rest == ' ')
      while (*rest == ' ') rest++;
  }
  if (!cut) return CopyFits(text, nullptr, target, MaxNameLength);
  // Windows ignores blanks at the end of a name, so "a.exe  " exists as well
  // as "a.exe" and the last blank of a run is remembered; the blanks are cut.
  while (cut > text && cut[-1] == ' ') cut--;
  return CopyFits(text, cut, target, MaxNameLength) && CopyFits(rest, nullptr, parameters, MaxNameLength);
}

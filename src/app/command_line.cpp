#include "app/command_line.h"

#include <cstring>

#include "platform/system.h"

char ModuleFileName[1024];
char SwitchTail[1024];
int SilentMode = 0;
bool SilentFromCommandLine = false;
bool QuietRun = false;
bool DestinationGiven = false;
char DestinationSwitch[1024];
bool LogFileGiven = false;
char LogFileSwitch[1024];
char LanguageSwitch[24];

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `name` (lower case) starts at `p`, in either case.
bool NameAt(const char* p, const char* name) {
  for (; *name; name++, p++)
    if (Lower(*p) != *name) return false;
  return true;
}

// A value that does not fit is dropped whole: a cut path would name another place.
void CopyValue(const char* begin, size_t length, char* out, size_t size) {
  if (length >= size) length = 0;
  memcpy(out, begin, length);
  out[length] = 0;
}

// Reads /quiet, /log= and /D= from the whole tail (not the copy cut at 1023
// characters, so that a long line never shortens a path). Returns where /D=
// starts, or null.
const char* ScanDeploymentSwitches(const char* tail) {
  int quotes = 0;
  for (const char* p = tail; *p; p++) {
    if (*p == '"') quotes++;
    if ((quotes & 1) || (*p != '/' && *p != '-') || (p != tail && p[-1] != ' ')) continue;
    const char* name = p + 1;
    if (NameAt(name, "quiet") && (name[5] == 0 || name[5] == ' ')) {
      QuietRun = true;
    } else if (NameAt(name, "log=")) {
      const char* value = name + 4;
      const char* end;
      if (*value == '"') {
        value++;
        end = strchr(value, '"');
        if (!end) end = value + strlen(value);
        // The closing quote is counted by the loop as it passes it.
      } else {
        end = strpbrk(value, " ");
        if (!end) end = value + strlen(value);
      }
      LogFileGiven = true;
      CopyValue(value, static_cast<size_t>(end - value), LogFileSwitch, sizeof LogFileSwitch);
    } else if (NameAt(name, "lang=")) {
      const char* value = name + 5;
      size_t length = strcspn(value, " ");
      CopyValue(value, length, LanguageSwitch, sizeof LanguageSwitch);
      // A language code is letters, digits and dashes; anything else names
      // no language, and the user's own is taken.
      for (const char* c = LanguageSwitch; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
              *c == '_'))
          LanguageSwitch[0] = 0;
    } else if (NameAt(name, "d=")) {
      const char* value = name + 2;
      size_t length = strlen(value);
      while (length && value[length - 1] == ' ') length--;
      DestinationGiven = true;
      CopyValue(value, length, DestinationSwitch, sizeof DestinationSwitch);
      return p;
    }
  }
  return nullptr;
}
}  // namespace

void ScanCommandLine(const char* commandLine) {
  SwitchTail[0] = 0;
  QuietRun = false;
  DestinationGiven = false;
  DestinationSwitch[0] = 0;
  LogFileGiven = false;
  LogFileSwitch[0] = 0;
  LanguageSwitch[0] = 0;
  if (!commandLine) return;
  const char* p = commandLine;
  if (*p == '"') {
    p = strchr(p + 1, '"');
    // An unterminated quote leaves nothing to scan.
    if (!p) return;
  }
  const char* tail = strpbrk(p, " /");
  if (!tail) return;
  size_t n = strlen(tail);
  if (n > sizeof SwitchTail - 1) n = sizeof SwitchTail - 1;
  memcpy(SwitchTail, tail, n);
  SwitchTail[n] = 0;

  const char* destination = ScanDeploymentSwitches(tail);
  // A destination such as "C:\My /s folder" is a path, not a silent switch.
  size_t silentScanEnd = destination && static_cast<size_t>(destination - tail) < n ? destination - tail : n;
  if (QuietRun) {
    SilentMode = 1;
    SilentFromCommandLine = true;
  }

  int quotes = 0;
  bool nonBlank = false;
  for (size_t i = 0; SwitchTail[i]; i++) {
    char c = SwitchTail[i];
    if (c != ' ') nonBlank = true;
    if (c == '"') quotes++;
    if (quotes & 1) continue;
    if (i >= silentScanEnd) continue;
    bool switchChar = c == '/' || (c == '-' && (i == 0 || SwitchTail[i - 1] == ' '));
    if (switchChar && (SwitchTail[i + 1] == 's' || SwitchTail[i + 1] == 'S') &&
        (SwitchTail[i + 2] == 0 || SwitchTail[i + 2] == ' ')) {
      SilentMode = 1;
      SilentFromCommandLine = true;
      break;
    }
  }
  if (!nonBlank) SwitchTail[0] = 0;
}

void InitModuleFileName() {
  QueryModuleFileName(ModuleFileName, sizeof ModuleFileName);
  SetEnvironmentVar("sfxname", ModuleFileName);
}

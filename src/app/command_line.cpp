#include "app/command_line.h"

#include <cstring>

#include "platform/system.h"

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
      App.QuietRun = true;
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
      App.LogFileGiven = true;
      CopyValue(value, static_cast<size_t>(end - value), App.LogFileSwitch, sizeof App.LogFileSwitch);
    } else if (NameAt(name, "lang=")) {
      const char* value = name + 5;
      size_t length = strcspn(value, " ");
      CopyValue(value, length, App.LanguageSwitch, sizeof App.LanguageSwitch);
      // A language code is letters, digits and dashes; anything else names
      // no language, and the user's own is taken.
      for (const char* c = App.LanguageSwitch; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
              *c == '_'))
          App.LanguageSwitch[0] = 0;
    } else if (NameAt(name, "d=")) {
      const char* value = name + 2;
      size_t length = strlen(value);
      while (length && value[length - 1] == ' ') length--;
      App.DestinationGiven = true;
      CopyValue(value, length, App.DestinationSwitch, sizeof App.DestinationSwitch);
      return p;
    }
  }
  return nullptr;
}
}  // namespace

void ScanCommandLine(const char* commandLine) {
  App.SwitchTail[0] = 0;
  App.QuietRun = false;
  App.DestinationGiven = false;
  App.DestinationSwitch[0] = 0;
  App.LogFileGiven = false;
  App.LogFileSwitch[0] = 0;
  App.LanguageSwitch[0] = 0;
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
  if (n > sizeof App.SwitchTail - 1) n = sizeof App.SwitchTail - 1;
  memcpy(App.SwitchTail, tail, n);
  App.SwitchTail[n] = 0;

  const char* destination = ScanDeploymentSwitches(tail);
  // A destination such as "C:\My /s folder" is a path, not a silent switch.
  size_t silentScanEnd = destination && static_cast<size_t>(destination - tail) < n ? destination - tail : n;
  if (App.QuietRun) {
    App.SilentMode = 1;
    App.SilentFromCommandLine = true;
  }

  int quotes = 0;
  bool nonBlank = false;
  for (size_t i = 0; App.SwitchTail[i]; i++) {
    char c = App.SwitchTail[i];
    if (c != ' ') nonBlank = true;
    if (c == '"') quotes++;
    if (quotes & 1) continue;
    if (i >= silentScanEnd) continue;
    bool switchChar = c == '/' || (c == '-' && (i == 0 || App.SwitchTail[i - 1] == ' '));
    if (switchChar && (App.SwitchTail[i + 1] == 's' || App.SwitchTail[i + 1] == 'S') &&
        (App.SwitchTail[i + 2] == 0 || App.SwitchTail[i + 2] == ' ')) {
      App.SilentMode = 1;
      App.SilentFromCommandLine = true;
      break;
    }
  }
  if (!nonBlank) App.SwitchTail[0] = 0;
}

void InitModuleFileName() {
  QueryModuleFileName(App.ModuleFileName, sizeof App.ModuleFileName);
  SetEnvironmentVar("sfxname", App.ModuleFileName);
}

#include "app/command_line.h"

#include <cstring>

#include "platform/system.h"

char ModuleFileName[1024];
char SwitchTail[1024];
int SilentMode = 0;
bool SilentFromCommandLine = false;

void ScanCommandLine(const char* commandLine) {
  SwitchTail[0] = 0;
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

  int quotes = 0;
  bool nonBlank = false;
  for (size_t i = 0; SwitchTail[i]; i++) {
    char c = SwitchTail[i];
    if (c != ' ') nonBlank = true;
    if (c == '"') quotes++;
    if (quotes & 1) continue;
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

#include <windows.h>

#include "platform/system.h"

uint32_t TickCount() { return GetTickCount(); }

int NtMajorVersion() {
  static int platformId = -1, major = -1;
  if (platformId == -1) {
    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;  // 148 bytes
    if (GetVersionExA(&info)) {
      platformId = static_cast<int>(info.dwPlatformId);
      major = static_cast<int>(info.dwMajorVersion);
    } else {
      platformId = 0;
      major = 0;
    }
  }
  return platformId == VER_PLATFORM_WIN32_NT ? major : 0;
}

void ExitProcessNow(int code) {
  ExitProcess(static_cast<UINT>(code));
  for (;;) {
  }
}
uint32_t LastSystemError() { return GetLastError(); }
void SetLastSystemError(uint32_t value) { SetLastError(value); }

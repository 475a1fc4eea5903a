#include <windows.h>

#include "platform/charset.h"
#include "platform/containers.h"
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
void SleepMs(uint32_t ms) { Sleep(ms); }

void* HeapAllocate(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void HeapRelease(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}
void* HeapResize(void* block, size_t size) {
  if (!block) return HeapAllocate(size);
  return HeapReAlloc(GetProcessHeap(), 0, block, size);
}
// Committed pages are zeroed by the system. Large pages would need a
// privilege that ordinary accounts lack, so the normal size is taken.
void* LargeBlockAllocate(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}
void LargeBlockRelease(void* block, size_t) {
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}

const char* ProcessCommandLine() { return GetCommandLineA(); }

bool QueryModuleFileName(char* dest, size_t size) {
  if (size == 0) return false;
  DWORD n = GetModuleFileNameA(nullptr, dest, static_cast<DWORD>(size));
  // Before Vista a truncated path is not terminated.
  dest[size - 1] = 0;
  return n != 0;
}

bool SetEnvironmentVar(const char* name, const char* value) { return SetEnvironmentVariableA(name, value) != 0; }

bool GetEnvironmentVar(const char* name, char* dest, size_t size) {
  char local[1];
  DWORD n = GetEnvironmentVariableA(name, size ? dest : local, size ? static_cast<DWORD>(size) : 1);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    if (size) dest[0] = 0;
    return true;
  }
  if (n >= size && size) dest[0] = 0;  // did not fit
  return true;
}

void ExpandEnvironmentText(const char* source, char* dest, size_t size) {
  if (size == 0) return;
  DWORD n = ExpandEnvironmentStringsA(source, dest, static_cast<DWORD>(size));
  // On failure or overflow the buffer holds nothing usable.
  if (n == 0 || n > size) StrCopyBounded(dest, source, size);
  dest[size - 1] = 0;
}

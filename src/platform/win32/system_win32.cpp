/*
 * Win32 versions of the platform's system calls: clock, version, exit, errors, heap and page
 * memory, paths, environment, message text and interrupt cleanup. Cleanup keeps heap copies of
 * wide file names in a growable table that the Add and Remove calls edit. On Ctrl-C, OnInterrupt,
 * once installed, closes files, deletes the names still listed and exits with 255.
 */
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/charset.h"
#include "platform/containers.h"
#include "platform/disk_file.h"
#include "platform/format_string.h"
#include "platform/system.h"

uint32_t TickCount() { return GetTickCount(); }

int NtMajorVersion() {
  // The result is cached after the first call, and a failed query caches zero and is never
  // retried.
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
  // Non-NT platforms and a failed query both give 0.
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
  // MEM_RELEASE requires size 0 and frees the whole reservation, so the size argument goes unused.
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
  // With size 0, a one-character local buffer lets the call report only whether the variable
  // exists.
  DWORD n = GetEnvironmentVariableA(name, size ? dest : local, size ? static_cast<DWORD>(size) : 1);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    if (size) dest[0] = 0;
    // Zero with any other error means the variable is set but empty.
    return true;
  }
  // A buffer that is too small makes the call return the size needed, terminator included: value
  // "abc" with size 3 gives 4, so dest is emptied.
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

void SystemErrorText(uint32_t code, char* dest, size_t size) {
  if (size == 0) return;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, dest,
                           static_cast<DWORD>(size), nullptr);
  if (n == 0) {
    FormatString(dest, size, "error %lu", static_cast<unsigned long>(code));
    return;
  }
  while (n > 0 && (dest[n - 1] == '\r' || dest[n - 1] == '\n' || dest[n - 1] == ' ' || dest[n - 1] == '.')) n--;
  dest[n] = 0;
}

// Handles that are missing stay missing: Windows never hands out a number
// that a later open could take over.
void EnsureStandardStreams() {}

namespace {
// The console's control handler runs on a thread of its own; the table is
// replaced, never changed in place, while it grows.
wchar_t** volatile gCleanupNames = nullptr;
volatile size_t gCleanupCount = 0;
size_t gCleanupCapacity = 0;
volatile LONG gInterrupted = 0;
volatile LONG gLineOpen = 0;

BOOL WINAPI OnInterrupt(DWORD) {
  // Only the first signal does the cleanup, and later ones return at once.
  if (InterlockedExchange(&gInterrupted, 1) != 0) return TRUE;
  if (gLineOpen) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r\n", 2, &written, nullptr);
  }
  // Files are closed before the names are deleted, since an open file may not be deletable.
  CloseAllFiles();
  // The table pointer is read once, and growth publishes only a fully copied table.
  wchar_t** names = gCleanupNames;
  for (size_t i = 0; i < gCleanupCount; i++)
    if (names[i]) DeleteFileW(names[i]);
  ExitProcess(255);
  return TRUE;
}

void WideNameOf(const char* name, const WideChar* wideName, WideChar* out) {
  if (UseWideName(wideName))
    WideCopyBounded(out, wideName, MaxNameLength);
  else
    CharToWide(name ? name : "", out, MaxNameLength);
}
}  // namespace

void InstallInterruptCleanup() { SetConsoleCtrlHandler(OnInterrupt, TRUE); }

void SetInterruptEndsLine(bool open) { InterlockedExchange(&gLineOpen, open ? 1 : 0); }

void AddInterruptCleanup(const char* name, const WideChar* wideName) {
  WideChar wide[MaxNameLength];
  WideNameOf(name, wideName, wide);
  size_t n = WideLength(wide) + 1;
  wchar_t* copy = static_cast<wchar_t*>(HeapAllocate(n * sizeof(wchar_t)));
  if (!copy) return;
  memcpy(copy, wide, n * sizeof(wchar_t));
  if (gCleanupCount == gCleanupCapacity) {
    // Capacity runs 16, 48, 112 and onward, and a failed allocation leaves the name unregistered.
    size_t capacity = gCleanupCapacity * 2 + 16;
    wchar_t** grown = static_cast<wchar_t**>(HeapAllocate(capacity * sizeof(wchar_t*)));
    if (!grown) {
      HeapRelease(copy);
      return;
    }
    for (size_t i = 0; i < gCleanupCount; i++) grown[i] = gCleanupNames[i];
    wchar_t** old = gCleanupNames;
    gCleanupNames = grown;
    gCleanupCapacity = capacity;
    HeapRelease(old);
  }
  gCleanupNames[gCleanupCount] = copy;
  // The count rises only after the slot is set, so the handler never reads an unset entry.
  gCleanupCount = gCleanupCount + 1;
}

void RemoveInterruptCleanup(const char* name, const WideChar* wideName) {
  WideChar wide[MaxNameLength];
  WideNameOf(name, wideName, wide);
  // Every matching entry is nulled, not removed, and the count never shrinks, so emptied slots are
  // skipped later.
  for (size_t i = 0; i < gCleanupCount; i++) {
    wchar_t* entry = gCleanupNames[i];
    if (entry && wcscmp(entry, reinterpret_cast<const wchar_t*>(wide)) == 0) {
      gCleanupNames[i] = nullptr;
      HeapRelease(entry);
    }
  }
}

void DeleteInterruptCleanupFiles() {
  for (size_t i = 0; i < gCleanupCount; i++) {
    wchar_t* entry = gCleanupNames[i];
    if (!entry) continue;
    DeleteFileW(entry);
    gCleanupNames[i] = nullptr;
    HeapRelease(entry);
  }
}

void* AllocateZeroedBlock(size_t size) { return calloc(size, 1); }

void FreeZeroedBlock(void* block, size_t) { free(block); }

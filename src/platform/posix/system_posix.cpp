#include <errno.h>
#include <stdlib.h>
#include <unistd.h>
#include <time.h>

#include "platform/system.h"

uint32_t TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}
// Behaves like Windows XP and later.
int NtMajorVersion() { return 6; }
void ExitProcessNow(int code) { _exit(code & 0xFF); }
uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }
void SetLastSystemError(uint32_t value) { errno = static_cast<int>(value); }

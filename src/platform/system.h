#pragma once
#include <cstdint>

// Process-level services of the operating system.
uint32_t TickCount();                 // milliseconds, wraps like GetTickCount
int NtMajorVersion();                 // major version on the NT family, else 0
[[noreturn]] void ExitProcessNow(int code);
uint32_t LastSystemError();
void SetLastSystemError(uint32_t value);
